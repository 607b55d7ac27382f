// The strict results-file reader. Every line is parsed by the writer's own
// grammar and then written again with the writer's formatting functions; the
// bytes must come out the same.
#include "kit/wordrt/resultsfile.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "trialfiles/resultswriter.h"

namespace {

constexpr int kRecordLines = 7;
constexpr char kEndOfFile = 0x1A;
constexpr int kRealWidth = 6;  // the writer right-aligns a reaction time in 6

const char* const kFieldNames[kRecordLines] = {
    "trial number", "reaction time", "correct flag", "answer code", "condition code", "tag code", "closing blank line"};

// Parses integer text as the writer writes it; false when text is not
// exactly what FormatIntegerText makes of its value.
bool ParseIntegerLine(std::string_view text, int16_t& value) {
  size_t i = 0;
  bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  if (i == text.size() || text.size() - i > 5) return false;
  int32_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
  }
  int32_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue < INT16_MIN || signedValue > INT16_MAX) return false;
  char again[8];
  int length = FormatIntegerText(static_cast<int16_t>(signedValue), again);
  if (std::string_view(again, static_cast<size_t>(length)) != text) return false;
  value = static_cast<int16_t>(signedValue);
  return true;
}

// Below 10^10 ms the writer's rounding of tenths / 10 on 12 significant
// digits gives back the same tenths (the double is off by far less than the
// 12th digit), so its text is the digits themselves: those reaction times
// are proven in integers, larger ones by the writer's own formatting.
constexpr int64_t kExactTenths = 100000000000;

// "-" when negative, the whole milliseconds without leading zeros, the point
// and the tenth, right-aligned in 6 as the writer aligns it. out needs 32 bytes.
int TenthsText(bool negative, int64_t tenths, char* out) {
  char digits[24];
  int n = 0;
  digits[n++] = static_cast<char>('0' + tenths % 10);
  digits[n++] = '.';
  int64_t whole = tenths / 10;
  do {
    digits[n++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole > 0);
  if (negative) digits[n++] = '-';
  int length = 0;
  for (int blank = n; blank < kRealWidth; ++blank) out[length++] = ' ';
  while (n > 0) out[length++] = digits[--n];
  out[length] = '\0';
  return length;
}

// Parses the reaction-time line: blanks, an optional "-", digits, ".", one
// digit; then proves it by formatting a value of that reading again.
bool ParseReactionTimeLine(std::string_view text, ResultRecord& record) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  size_t digitsStart = i;
  int64_t tenths = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (i - digitsStart >= 15) return false;  // far beyond any 32-bit clock
    tenths = tenths * 10 + (text[i] - '0');
    ++i;
  }
  if (i == digitsStart || i + 2 != text.size() || text[i] != '.') return false;
  char decimal = text[i + 1];
  if (decimal < '0' || decimal > '9') return false;
  tenths = tenths * 10 + (decimal - '0');
  double magnitude = static_cast<double>(tenths) / 10.0;
  char again[32];
  int length;
  if (tenths < kExactTenths) {
    length = TenthsText(negative, tenths, again);
  } else {
    // "-0.0" is what the writer makes of a small negative value.
    double value = negative ? (tenths == 0 ? -0.01 : -magnitude) : magnitude;
    length = FormatRealText(value, again);
  }
  if (std::string_view(again, static_cast<size_t>(length)) != text) return false;
  record.rtMs = negative ? -magnitude : magnitude;
  record.rtTenths = tenths;
  record.rtNegative = negative;
  return true;
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

bool ParseResultsFile(std::string_view bytes, std::vector<ResultRecord>& records, ResultsFileError& error) {
  size_t pos = 0;
  int line = 1;
  int32_t ordinal = 0;
  auto fail = [&](int atLine, int column, const char* code, std::string message) {
    error.line = atLine;
    error.column = column;
    error.code = code;
    error.message = std::move(message);
    return false;
  };
  while (pos < bytes.size()) {
    if (bytes[pos] == kEndOfFile) {
      for (size_t k = pos; k < bytes.size(); ++k) {
        if (bytes[k] != kEndOfFile) return fail(line, 2, "after-end", "data after the end-of-file mark 0x1A");
      }
      return true;
    }
    ResultRecord record;
    record.line = line;
    record.trial = ordinal + 1;
    for (int field = 0; field < kRecordLines; ++field, ++line) {
      if (pos >= bytes.size() || bytes[pos] == kEndOfFile) {
        return fail(line, 1, "cut-short",
                    "record of trial " + std::to_string(record.trial) + " cut short: " + std::to_string(field) +
                        " of 7 lines, the " + kFieldNames[field] + " missing");
      }
      size_t end = pos;
      while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n' && bytes[end] != kEndOfFile) ++end;
      int column = static_cast<int>(end - pos) + 1;
      if (end >= bytes.size() || bytes[end] == kEndOfFile) {
        return fail(line, column, "cut-short",
                    "record of trial " + std::to_string(record.trial) + " cut short: the " + kFieldNames[field] +
                        " line has no line end");
      }
      if (bytes[end] == '\n') return fail(line, column, "line-end", "line ends in LF without CR; results files end lines in CR LF");
      if (end + 1 >= bytes.size() || bytes[end + 1] != '\n') {
        return fail(line, column, "line-end", "CR without LF; results files end lines in CR LF");
      }
      std::string_view text = bytes.substr(pos, end - pos);
      pos = end + 2;
      bool ok = true;
      int16_t value = 0;
      switch (field) {
        case 0:
          ok = ParseIntegerLine(text, value);
          if (ok && value != static_cast<int16_t>(record.trial)) {
            return fail(line, 1, "sequence",
                        "trial number " + std::to_string(value) + " where trial " +
                            std::to_string(static_cast<int16_t>(record.trial)) + " was expected");
          }
          break;
        case 1:
          ok = ParseReactionTimeLine(text, record);
          break;
        case 2:
          ok = ParseIntegerLine(text, record.correct) && (record.correct == 0 || record.correct == 1);
          break;
        case 3:
          ok = ParseIntegerLine(text, record.answer);
          break;
        case 4:
          ok = ParseIntegerLine(text, record.condition);
          break;
        case 5:
          ok = ParseIntegerLine(text, record.tag);
          break;
        default:
          ok = text == " ";
          break;
      }
      if (!ok) {
        static const char* const kForms[kRecordLines] = {
            "an integer", "one decimal right-aligned in 6 characters", "1 or 0", "an integer",
            "an integer", "an integer", "one blank"};
        return fail(line, 1, "bad-line",
                    std::string(kFieldNames[field]) + " line " + Quoted(text) + " of trial " +
                        std::to_string(record.trial) + " is not the results writer's text (" + kForms[field] + ")");
      }
    }
    records.push_back(record);
    ordinal = record.trial;
  }
  return true;
}

int ReactionTimeText(const ResultRecord& record, char* out) {
  char aligned[32];
  int length = TenthsText(record.rtNegative, record.rtTenths, aligned);
  int blanks = 0;
  while (aligned[blanks] == ' ') ++blanks;
  std::memcpy(out, aligned + blanks, static_cast<size_t>(length - blanks) + 1);
  return length - blanks;
}

