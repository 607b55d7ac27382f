// Line and column numbers as editors count them, and the findings' one-line form.
#include "kit/wordrt/findings.h"

#include <algorithm>
#include <cstdio>

#include "platform/shownname.h"

// Records the byte offset at which each line begins, so "a\r\nb" gives 0 and 3. A line end that
// closes the text still opens an empty last line, whose start equals the text's size. Only a
// reference to bytes is kept, so the string must outlive this object and stay unchanged.
TextPositions::TextPositions(const std::string& bytes, bool utf8Columns)
    : bytes_(bytes), utf8Columns_(utf8Columns) {
  lineStarts_.push_back(0);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      // Stepping onto the LF makes CR LF end one line; otherwise the LF would open a second one.
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      lineStarts_.push_back(static_cast<int64_t>(i + 1));
    } else if (bytes[i] == '\n') {
      lineStarts_.push_back(static_cast<int64_t>(i + 1));
    }
  }
}

int TextPositions::LineOf(int64_t offset) const {
  auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
  return static_cast<int>(after - lineStarts_.begin());
}

void TextPositions::Locate(int64_t offset, int& line, int& column) const {
  offset = std::clamp<int64_t>(offset, 0, static_cast<int64_t>(bytes_.size()));
  line = LineOf(offset);
  int64_t start = lineStarts_[static_cast<size_t>(line - 1)];
  if (start == 0 && bytes_.compare(0, 3, "\xEF\xBB\xBF") == 0 && offset >= 3) start = 3;
  column = 1;
  for (int64_t i = start; i < offset; ++i) {
    // A UTF-8 continuation byte belongs to the character before it.
    if (!utf8Columns_ || (static_cast<uint8_t>(bytes_[static_cast<size_t>(i)]) & 0xC0) != 0x80) ++column;
  }
}

std::string ShownName(const std::string& name) {
  // Room for the worst case, every byte shown as the four characters \xHH.
  std::string shown(4 * name.size() + 1, '\0');
  shown.resize(ShowName(reinterpret_cast<const unsigned char*>(name.data()), name.size(), shown.data()));
  return shown;
}

std::string ShownLines(const std::string& text) {
  std::string shown;
  size_t from = 0;
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    // The LF is added after ShownName, which would otherwise turn it into \x0A.
    shown += ShownName(text.substr(from, end - from)) + "\n";
  }
  return shown + ShownName(text.substr(from));
}

std::string FormatFinding(const std::string& file, const TextPositions& positions, const Finding& finding) {
  int line = 0, column = 0;
  positions.Locate(finding.offset, line, column);
  const char* severity = finding.severity == Severity::kError     ? "error"
                         : finding.severity == Severity::kWarning ? "warning"
                                                                  : "note";
  // The whole line shown safely: a name in the text (a subject's, a file's)
  // may hold a line end or an escape too.
  return ShownName(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + severity + ": " +
                   finding.text + " [" + finding.code + "]");
}

void ReportFileError(const std::string& command, const std::string& verb, const std::string& path,
                     const std::string& reason, const std::string& after) {
  // Only path and reason are escaped; command, verb and after go out as they are, so they must be
  // the kit's own text.
  std::fprintf(stderr, "wordrt-kit %s: cannot %s %s: %s%s\n", command.c_str(), verb.c_str(), ShownName(path).c_str(),
               ShownName(reason).c_str(), after.c_str());
}
