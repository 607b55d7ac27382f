// Findings in the form compilers use, so editors can jump to them:
// FILE:LINE:COL: error: text [code]. LINE and COL are 1-based as a text editor
// counts them: CR LF, CR alone and LF alone each end a line, and a column is
// one character (one UTF-8 character in a UTF-8 file, else one byte).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class Severity { kError, kWarning, kNote };

struct Finding {
  int64_t offset = 0;  // byte offset in the file where the finding points
  Severity severity = Severity::kError;
  std::string text;
  std::string code;    // short stable name, listed in the README
};

// Line and column of byte offsets in one file's bytes.
class TextPositions {
 public:
  // utf8Columns: count UTF-8 characters for columns (else bytes). A byte
  // order mark at the start takes no column.
  TextPositions(const std::string& bytes, bool utf8Columns);
  // 1-based line and column of offset (offsets past the end: the end).
  void Locate(int64_t offset, int& line, int& column) const;
  int LineOf(int64_t offset) const;

 private:
  const std::string& bytes_;
  bool utf8Columns_;
  std::vector<int64_t> lineStarts_;
};

// A name as the kit's one-line messages show it, as wordrt's do: printable
// ASCII and valid UTF-8 as they are, every byte that could steer the
// terminal (a line end, an escape ...) as \xHH.
std::string ShownName(const std::string& name);
// A text of several lines that the kit composed (LF between them), each line
// shown as ShownName shows a name; only the LFs the kit put are kept.
std::string ShownLines(const std::string& text);

// "FILE:LINE:COL: error: text [code]", the whole line shown as ShownName
// shows a name.
std::string FormatFinding(const std::string& file, const TextPositions& positions, const Finding& finding);

// A file a command could not read, write or make, in the one form every
// command says it: "wordrt-kit COMMAND: cannot VERB PATH: REASON" and then
// after ("; nothing written"), on standard error, the path and the reason
// shown as ShownName shows a name.
void ReportFileError(const std::string& command, const std::string& verb, const std::string& path,
                     const std::string& reason, const std::string& after = "");
