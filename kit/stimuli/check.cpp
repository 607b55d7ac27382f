// The checks behind `wordrt-kit check`: byte-level ones over the whole file,
// then one pass over the trials that the runner's reader returned.
#include "kit/stimuli/check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "kit/wordrt/codepage.h"
#include "kit/wordrt/numbergrammar.h"
#include "kit/wordrt/runsettings.h"

namespace {

// Turns the raw bytes of a stimulus file, together with the trials a reader got from the same
// bytes, into a list of findings in file order. CheckStimulus locates the readable end once,
// builds a Checker over the caller's data and runs it. Run stops after the UTF-16 check when that
// one matches; otherwise the whole-file checks come first, then the reader's error, then the
// trials, then the text behind the end marker. The checks append through Add in whatever order
// they run, and the sort at the end of Run puts the list in order of offset.
constexpr int kScreenColumns = 80;
constexpr size_t kTextMax = 255;
// A number token of exactly 32 bytes still gets the range check; from 33 on it is reported as too
// long instead.
constexpr size_t kTokenExamined = 32;

// The mask keeps the value to one byte, so the text is four characters and a NUL, and a
// sign-extended char cannot overrun the buffer.
std::string Hex2(unsigned value) {
  char out[8];
  std::snprintf(out, sizeof out, "0x%02X", value & 0xFFu);
  return out;
}

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Shortened to max characters of UTF-8 with "..." after the cut.
std::string Shortened(const std::string& utf8, size_t max) {
  // Counts the bytes that start a character and passes over continuation bytes (10xxxxxx), so the
  // cut falls between characters. With max 3, "abcd" becomes "abc..." when the fourth start is
  // met, while "abc" comes back whole.
  size_t characters = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<uint8_t>(utf8[i]) & 0xC0) != 0x80 && characters++ == max) return utf8.substr(0, i) + "...";
  }
  return utf8;
}

// Holds references to the caller's bytes, read result and options, so it must not outlive them.
// CheckStimulus fills the first five members by position: keep their order, and give a member
// added later a default initialiser, as the ones further down have.
struct Checker {
  const std::string& bytes;
  const KitReadResult& read;
  const CheckOptions& options;
  size_t end;  // readable end: the end marker or the size
  std::vector<Finding> findings;

  // Offsets are zero-based byte positions in the whole file. The code is a short fixed name for
  // the kind of finding; several texts can share one, as "wide-display" does.
  void Add(int64_t offset, Severity severity, std::string text, const char* code) {
    findings.push_back({offset, severity, std::move(text), code});
  }
  uint8_t At(size_t i) const { return static_cast<uint8_t>(bytes[i]); }

  // First offset at or after from that holds a byte above 0x20 (a number
  // token's start, as the reader skips to it), or end.
  size_t TokenStart(size_t from) const {
    while (from < end && At(from) <= 0x20) ++from;
    return from;
  }
  size_t TokenEnd(size_t from) const {
    while (from < end && At(from) > 0x20) ++from;
    return from;
  }
  // The end of the text line starting at from, as the reader sees it: the
  // next CR or the readable end.
  size_t TextLineEnd(size_t from) const {
    while (from < end && At(from) != '\r') ++from;
    return from;
  }

  // Sorts each line end into CR LF, CR alone or LF alone, then adds at most one finding for the
  // file, at the first offending byte. "a\r\nb\nc\r" counts one of each and is reported as mixed,
  // because any LF alone takes precedence over the CR-alone warning.
  void LineEnds() {
    size_t crlf = 0, cr = 0, lf = 0;
    int64_t firstCr = -1, firstLf = -1;
    for (size_t i = 0; i < end; ++i) {
      if (At(i) == '\r') {
        if (i + 1 < bytes.size() && At(i + 1) == '\n') {
          // Steps over the LF of the pair, which would otherwise be counted as an LF alone.
          ++crlf, ++i;
        } else {
          if (cr++ == 0) firstCr = static_cast<int64_t>(i);
        }
      } else if (At(i) == '\n') {
        if (lf++ == 0) firstLf = static_cast<int64_t>(i);
      }
    }
    if (lf > 0 && crlf == 0 && cr == 0) {
      Add(firstLf, Severity::kError,
          "line ends are LF alone (" + Plural(lf, "line", "lines") +
              "); wordrt ends a line only at CR and reads the file as one long line",
          "lf-line-ends");
    } else if (lf > 0) {
      Add(firstLf, Severity::kError,
          "this line ends in LF alone (" + Plural(lf, "such line", "such lines") + ", " + std::to_string(crlf + cr) +
              " with CR); wordrt reads the LF as part of the line and runs on into the next",
          "mixed-line-ends");
    } else if (cr > 0) {
      Add(firstCr, Severity::kWarning,
          "line ends are CR alone (" + Plural(cr, "line", "lines") +
              "); wordrt reads them correctly, but most other programs do not",
          "cr-line-ends");
    }
  }

  void ByteOrderMark() {
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      Add(0, Severity::kError,
          "the file starts with a UTF-8 byte order mark; the subject sees " + Cp437Glyphs(bytes.substr(0, 3)) +
              " in front of the first stimulus",
          "bom");
    }
  }

  // " is 0x82 in code page 437" or " has no code page 437 character", for
  // one UTF-8 character; each asked of iconv once.
  std::map<std::string, std::string> cp437Codes = {};
  const std::string& CodeInCp437(const std::string& character) {
    // The reference returned points into the map, whose elements stay in place when others are
    // inserted, so it survives later lookups. Failed conversions are stored too and are not tried
    // again.
    auto known = cp437Codes.find(character);
    if (known != cp437Codes.end()) return known->second;
    Cp437Failure failure;
    auto code = Utf8ToCp437(character, failure);
    return cp437Codes[character] = code ? " is " + Hex2(static_cast<uint8_t>((*code)[0])) + " in code page 437"
                                        : " has no code page 437 character";
  }

  // Every line that holds UTF-8 beyond ASCII, when the readable part of the
  // file is valid UTF-8: what the subject sees, and each character's code in
  // code page 437.
  void Utf8Text() {
    // With this option the bytes are code page 437 by declaration, so a sequence that happens to
    // be valid UTF-8 is not a fault.
    if (options.cp437) return;
    // A byte order mark is itself UTF-8 beyond ASCII. Skipping it keeps ByteOrderMark's finding
    // from being repeated here and a plain ASCII file behind a mark from being reported as UTF-8
    // text.
    size_t from = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (!IsUtf8BeyondAscii(bytes.substr(from, end - from))) return;
    size_t lineStart = from;
    while (lineStart < end) {
      // Lines end at CR or LF here, unlike in TextLineEnd, which stops at CR alone. A file with LF
      // line ends thus still gets one finding for each affected line rather than one for the whole
      // file.
      size_t lineEnd = lineStart;
      while (lineEnd < end && At(lineEnd) != '\r' && At(lineEnd) != '\n') ++lineEnd;
      std::string line = bytes.substr(lineStart, lineEnd - lineStart);
      size_t first = 0;
      while (first < line.size() && static_cast<uint8_t>(line[first]) < 0x80) ++first;
      if (first < line.size()) {
        std::string what;
        // Lists each distinct character once per line: "éèé" gives two entries.
        std::set<std::string> seen;
        for (size_t i = first; i < line.size();) {
          uint32_t codePoint = 0;
          size_t n = Utf8CharacterLength(line, i, codePoint);
          if (n > 1 && seen.insert(line.substr(i, n)).second) {
            what += (what.empty() ? "" : ", ") + line.substr(i, n) + CodeInCp437(line.substr(i, n));
          }
          // A length of 0 still advances by one byte, so the loop cannot stall.
          i += n == 0 ? 1 : n;
        }
        Add(static_cast<int64_t>(lineStart + first), Severity::kError,
            "UTF-8 text: the subject sees '" + Shortened(Cp437Glyphs(line), 40) +
                "' for '" + Shortened(line, 40) + "'; " + what,
            "utf8-text");
      }
      lineStart = lineEnd;
      // Takes CR, LF or the pair as one line end. The offsets of later findings depend on
      // lineStart landing exactly on the next line's first byte.
      if (lineStart < end && At(lineStart) == '\r') ++lineStart;
      if (lineStart < end && At(lineStart) == '\n') ++lineStart;
    }
  }

  void EndMarker() {
    // Blanks and further 0x1A bytes behind the marker are passed over in silence; the first byte
    // of real text is enough for the warning, which is placed at the marker and not at that text.
    if (end >= bytes.size()) return;
    for (size_t i = end + 1; i < bytes.size(); ++i) {
      if (At(i) > 0x20 && At(i) != 0x1A) {
        Add(static_cast<int64_t>(end), Severity::kWarning,
            "an end marker (0x1A) ends the file for wordrt here; the text after it is never read", "after-end-marker");
        return;
      }
    }
  }

  // True when everything from offset to the readable end is blank: bytes of
  // 0x20 or less.
  bool BlankToEnd(size_t offset) const {
    // An offset at or beyond the readable end counts as blank, since the loop then has nothing to
    // look at.
    for (size_t i = offset; i < end; ++i) {
      if (At(i) > 0x20) return false;
    }
    return true;
  }

  void TextFieldChecks(const KitTrial& t, const KitFieldSpan& span) {
    size_t start = static_cast<size_t>(span.start);
    // The caller makes sure that start lies before the readable end, so lineEnd is not below start
    // and the unsigned difference cannot wrap. A line of 260 bytes is reported at start + 255, the
    // first byte that is dropped.
    size_t lineEnd = TextLineEnd(start);
    std::string name = std::string("the ") + KitFieldName(span.field) + " of trial " + std::to_string(t.number);
    if (lineEnd - start > kTextMax) {
      Add(static_cast<int64_t>(start + kTextMax), Severity::kError,
          name + " has " + std::to_string(lineEnd - start) + " characters; wordrt keeps the first 255 and skips the rest",
          "long-text");
    }
    // Looks only at the bytes that are kept, and stops at the first control code so that a field
    // gets one such warning. LF is left out because LineEnds reports it.
    for (size_t i = start; i < std::min(lineEnd, start + kTextMax); ++i) {
      uint8_t c = At(i);
      if (c < 0x20 && c != '\n') {
        // The console acts on the bell and the backspace; every other code
        // shows its glyph.
        std::string effect = c == 0x07   ? "which rings the bell instead of showing"
                             : c == 0x08 ? "which moves the cursor back a column instead of showing"
                                         : "which the screen shows as " + Cp437Glyphs(std::string(1, static_cast<char>(c)));
        Add(static_cast<int64_t>(i), Severity::kWarning,
            name + " holds " + (c == '\t' ? std::string("a tab (0x09)") : "the control character " + Hex2(c)) + ", " +
                effect,
            "control-char");
        break;
      }
    }
  }

  void DisplayFits(const KitTrial& t) {
    // The start column comes from displayLength, but the room needed comes from the stimulus's own
    // size, and the two need not agree. Columns count from 1, so the last one used is start +
    // length - 1: from column 60, 21 characters end in column 80 and fit, while 25 would reach 84.
    int start = TrialStartColumn(t.displayLength);
    const KitFieldSpan& span = t.fields[0];
    int length = static_cast<int>(t.stimulus.size());
    std::string name = "the stimulus of trial " + std::to_string(t.number);
    if (start < 1) {
      Add(span.start, Severity::kWarning,
          name + " is centred on " + std::to_string(t.displayLength) +
              " columns and would start left of column 1; wordrt writes it from wherever the cursor stands",
          "wide-display");
    } else if (start + length - 1 > kScreenColumns) {
      Add(span.start, Severity::kWarning,
          name + " starts in column " + std::to_string(start) + " and needs " + std::to_string(length) +
              " columns, to column " + std::to_string(start + length - 1) +
              " of a row of 80; the rest wraps onto the next row",
          "wide-display");
    }
    if (!read.pairsMode || t.fields.size() < 2) return;
    int length2 = static_cast<int>(t.secondWord.size());
    // With primeMs above 0 the second word is placed around column 40 by its own length, so 10
    // characters start at 40 - 5 = 35. Otherwise it takes over the first word's start column, and
    // a longer second word can overrun a row that the first one fits.
    int start2 = read.primeMs > 0 ? 40 - length2 / 2 : start;
    if (start2 >= 1 && start2 + length2 - 1 > kScreenColumns) {
      Add(t.fields[1].start, Severity::kWarning,
          "the second word of trial " + std::to_string(t.number) + " starts in column " + std::to_string(start2) +
              " and needs " + std::to_string(length2) + " columns, to column " + std::to_string(start2 + length2 - 1) +
              " of a row of 80",
          "wide-display");
    }
  }

  // Gathered over all number lines by NumberFieldChecks and turned into a single note at the end
  // of Trials, so that a file with a remark on every line does not fill the list. It stays -1
  // until the first such text is found.
  int64_t textAfterNumberFirst = -1;
  size_t textAfterNumberCount = 0;

  // A number line: text after the number, long tokens, values outside 16
  // bits. Returns false when the line found no token (the end of the file).
  bool NumberFieldChecks(const KitTrial& t, const KitFieldSpan& span, int16_t value) {
    // TokenStart skips line ends as well as blanks, so the token may stand on a later line than
    // the span's start. Running into the readable end returns false, and Trials then lists the
    // field as missing.
    size_t token = TokenStart(static_cast<size_t>(span.start));
    if (token >= end) return false;
    size_t tokenEnd = TokenEnd(token);
    std::string name = std::string("the ") + KitFieldName(span.field) + " of trial " + std::to_string(t.number);
    if (tokenEnd - token > kTokenExamined) {
      Add(static_cast<int64_t>(token), Severity::kWarning,
          name + " is " + std::to_string(tokenEnd - token) + " characters long; wordrt reads only the first 32 (" +
              std::to_string(value) + ")",
          "long-number");
    } else {
      int32_t wide = 0;
      // A '$' anywhere in the token selects the wider limits, up to 65535 either side of 0, since
      // hexadecimal can spell out all 16 bits: $9C40 passes, while the same value written as 40000
      // is reported. A token that does not parse adds nothing here.
      bool hex = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(token),
                           bytes.begin() + static_cast<std::ptrdiff_t>(tokenEnd), '$') !=
                 bytes.begin() + static_cast<std::ptrdiff_t>(tokenEnd);
      if (ParseWordrtInteger(bytes.data() + token, tokenEnd - token, wide) && (hex ? (wide < -65535 || wide > 65535) : (wide < -32768 || wide > 32767))) {
        Add(static_cast<int64_t>(token), Severity::kWarning,
            name + " is " + bytes.substr(token, tokenEnd - token) + ", beyond 16 bits; wordrt uses " +
                std::to_string(value),
            "number-range");
      }
    }
    // Starts behind the token and stops at its CR, so the next line is not taken for trailing
    // text. The break counts a line once, however much text follows.
    for (size_t i = tokenEnd; i < end && At(i) != '\r'; ++i) {
      if (At(i) > 0x20) {
        if (textAfterNumberCount++ == 0) textAfterNumberFirst = static_cast<int64_t>(i);
        break;
      }
    }
    return true;
  }

  void CompoundChecks(const KitTrial& t) {
    const KitFieldSpan* type = nullptr;
    const KitFieldSpan* split = nullptr;
    for (const KitFieldSpan& s : t.fields) {
      if (s.field == KitField::kCompoundType) type = &s;
      if (s.field == KitField::kSplitPosition) split = &s;
    }
    // Both fields must be present in the trial's list, because the findings below take their
    // offsets from these spans.
    if (type == nullptr || split == nullptr) return;
    std::string trial = "trial " + std::to_string(t.number);
    if (t.compoundType != 0 && t.compoundType != 1 && t.compoundType != 2) {
      Add(static_cast<int64_t>(TokenStart(static_cast<size_t>(type->start))), Severity::kWarning,
          trial + " has compound type " + std::to_string(t.compoundType) +
              ", which previews no part (0 none, 1 the first part, 2 the second part)",
          "compound-type");
    }
    // Type 0 previews nothing, so its split does not matter. For the other two a display length of
    // 9 accepts splits 2 to 9 and reports 1 and 10.
    if ((t.compoundType == 1 || t.compoundType == 2) && (t.effectiveSplit < 2 || t.effectiveSplit > t.displayLength)) {
      std::string split3 = std::to_string(t.effectiveSplit);
      // Shows where the number came from when it differs from the file's: 4 in the file with an
      // effective split of 6 reads "6 (4 in the file, 2 from -cond ...)".
      if (t.effectiveSplit != t.splitPosition) {
        split3 += " (" + std::to_string(t.splitPosition) + " in the file, " +
                  std::to_string(t.effectiveSplit - t.splitPosition) + " from -cond " + std::to_string(t.conditionCode) +
                  ")";
      }
      Add(static_cast<int64_t>(TokenStart(static_cast<size_t>(split->start))), Severity::kWarning,
          trial + ": the split " + split3 + " lies outside letters 2 to " + std::to_string(t.displayLength) + " of '" +
              EscapedText(t.stimulus) + "', so the preview of the " + (t.compoundType == 1 ? "first" : "second") +
              " part is empty or cut",
          "split-outside");
    }
  }

  void Trials() {
    const auto& trials = read.trials;
    // With a read error an empty list means that reading stopped early, not that the file holds
    // nothing, so this finding is held back.
    if (trials.empty() && read.errorNumber == 0) {
      Add(0, Severity::kError, "the file holds no trials; wordrt runs none", "no-trials");
      return;
    }
    for (size_t k = 0; k < trials.size(); ++k) {
      const KitTrial& t = trials[k];
      // After a read error the last trial in the list is not the end of the file, so the
      // blank-tail test applies only to a complete read.
      bool lastTrial = k + 1 == trials.size() && read.errorNumber == 0;
      if (lastTrial && BlankToEnd(static_cast<size_t>(t.startOffset))) {
        if (trials.size() == 1) {
          Add(t.startOffset, Severity::kError,
              "the file holds only blank lines; wordrt runs them as one trial with empty texts and all codes 0",
              "no-trials");
        } else {
          Add(t.startOffset, Severity::kError,
              "blank lines after the last trial; wordrt runs them as an extra trial " + std::to_string(t.number) +
                  " with empty texts and all codes 0",
              "blank-after-last");
        }
        // The remaining checks would only report the same blank tail again, field by field.
        continue;
      }
      std::vector<std::string> missing;
      for (const KitFieldSpan& span : t.fields) {
        bool isText = span.field == KitField::kStimulus || span.field == KitField::kSecondWord;
        if (isText) {
          // An empty line inside the file starts before the readable end and passes as an empty
          // text; only a field that begins at or beyond the end is missing.
          if (static_cast<size_t>(span.start) >= end) missing.push_back(KitFieldName(span.field));
          else TextFieldChecks(t, span);
          continue;
        }
        // The value the reader stored, passed on so that messages can show what wordrt uses. Any
        // field not named here falls through to tagCode, so a new number field needs its own case.
        int16_t value = span.field == KitField::kCompoundType    ? t.compoundType
                        : span.field == KitField::kSplitPosition ? t.splitPosition
                        : span.field == KitField::kAnswerCode    ? t.answerCode
                        : span.field == KitField::kConditionCode ? t.conditionCode
                                                                 : t.tagCode;
        if (!NumberFieldChecks(t, span, value)) missing.push_back(KitFieldName(span.field));
      }
      if (!missing.empty()) {
        std::string list;
        for (size_t m = 0; m < missing.size(); ++m) {
          // Joins the names as prose: one alone, "a and b", or "a, b and c".
          list += (m == 0 ? "" : m + 1 == missing.size() ? " and " : ", ") + missing[m];
        }
        Add(static_cast<int64_t>(end), Severity::kError,
            "the file ends inside trial " + std::to_string(t.number) + ": its " + list +
                (missing.size() == 1 ? " is missing and wordrt takes it" : " are missing and wordrt takes them") +
                " as empty or 0",
            "incomplete-trial");
      }
      DisplayFits(t);
      if (read.compoundMode) CompoundChecks(t);
    }
    if (textAfterNumberCount > 0) {
      Add(textAfterNumberFirst, Severity::kNote,
          "text after a number on " + Plural(textAfterNumberCount, "line", "lines") +
              " (the first here); wordrt ignores it",
          "text-after-number");
    }
  }

  void ReadError() {
    // Other error numbers add nothing here.
    if (read.errorNumber != kBadNumberError) return;
    size_t token = TokenStart(static_cast<size_t>(read.errorFieldStart));
    // The larger of the two keeps tokenEnd - token from wrapping if the error offset lies before
    // the token.
    size_t tokenEnd = std::max(token, static_cast<size_t>(read.errorOffset));
    std::string text = "trial " + std::to_string(read.errorTrial) + ": the " + KitFieldName(read.errorField) +
                       " line holds '" + Shortened(EscapedText(bytes.substr(token, tokenEnd - token)), 40) +
                       "', not a number; wordrt stops here with error 106";
    // An empty line in front of a trial becomes its stimulus and shifts every
    // line after it by one.
    size_t trialStart = static_cast<size_t>(read.errorTrialStart);
    // Only at a trial's first number can the shift show itself. With the lines "", "house", "1"
    // and one text per trial, the empty line becomes the stimulus and "house" is read as the
    // number.
    bool firstNumber = read.errorField == (read.compoundMode ? KitField::kCompoundType : KitField::kAnswerCode);
    if (firstNumber && trialStart < end && TextLineEnd(trialStart) == trialStart) {
      text += " (the stimulus of trial " + std::to_string(read.errorTrial) +
              " is an empty line, which moves every line after it by one)";
    }
    Add(static_cast<int64_t>(token), Severity::kError, text, "bad-number");
  }

  // A file saved as UTF-16: wordrt reads one byte a character and shows a
  // NUL beside every letter. Every other finding would follow from that one,
  // so it stands alone.
  bool Utf16() {
    Utf16Form form = DetectUtf16(bytes);
    if (form == Utf16Form::kNone) return false;
    // Only the marked forms get the advice to run fix, because FixStimulusBytes refuses the
    // unmarked ones.
    bool marked = form == Utf16Form::kLittleEndian || form == Utf16Form::kBigEndian;
    Add(0, Severity::kError,
        "the file is " + Utf16FormName(form) +
            "; wordrt reads one byte a character and sees a NUL beside every letter: " +
            (marked ? "`wordrt-kit fix` converts it" : "save it as UTF-8 and run `wordrt-kit fix`"),
        "utf16");
    return true;
  }

  // Control codes beyond a text's own (CR, LF, tab): a NUL, or more than one
  // byte in twenty of the readable part, is a file of another kind.
  void Binary() {
    // Setting first to end means that no control code has been seen yet.
    size_t controls = 0, nuls = 0, first = end;
    for (size_t i = 0; i < end; ++i) {
      uint8_t c = At(i);
      if (c >= 0x20 || c == '\r' || c == '\n' || c == '\t') continue;
      ++controls;
      nuls += c == 0;
      if (first == end) first = i;
    }
    // One NUL is enough by itself. Without any, 1000 bytes may hold 50 control codes, and the 51st
    // brings the finding.
    if (nuls == 0 && controls * 20 <= end) return;
    Add(static_cast<int64_t>(first), Severity::kError,
        "the file holds " + Plural(controls, "control code", "control codes") +
            (nuls > 0 ? " (" + Plural(nuls, "NUL byte", "NUL bytes") + ")" : std::string()) + " in its " +
            Plural(end, "byte", "bytes") + "; it is not a text file, or not one wordrt can show",
        "binary");
  }

  void Run() {
    if (Utf16()) return;
    Binary();
    ByteOrderMark();
    LineEnds();
    Utf8Text();
    ReadError();
    Trials();
    EndMarker();
    // The sort must be stable so that findings at one offset keep the order of the checks: an
    // incomplete trial and text after the end marker both sit at the readable end, and the trial
    // comes first.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
  }
};

}  // namespace

size_t ReadableEnd(const std::string& bytes) {
  size_t marker = bytes.find('\x1A');
  return marker == std::string::npos ? bytes.size() : marker;
}

std::string EscapedText(const std::string& cp437) {
  std::string out;
  std::string plain;
  // Characters are collected and converted in runs. Each run must be flushed before an escape is
  // written, or the escape would land ahead of the text that precedes it; the last flush after the
  // loop brings out the final run.
  auto flush = [&] {
    out += Cp437ToUtf8(plain);
    plain.clear();
  };
  for (char ch : cp437) {
    auto c = static_cast<uint8_t>(ch);
    if (c >= 0x20 && c != 0x7F && c != '\\') {
      plain += ch;
      continue;
    }
    flush();
    // Doubling the backslash keeps a literal "\t" in the file distinct from an escaped tab.
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  flush();
  return out;
}

std::vector<Finding> CheckStimulus(const std::string& bytes, const KitReadResult& read, const CheckOptions& options) {
  Checker checker{bytes, read, options, ReadableEnd(bytes), {}};
  checker.Run();
  return checker.findings;
}

bool HasError(const std::vector<Finding>& findings) {
  // Warnings and notes do not count, and an empty list gives false.
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::kError; });
}
