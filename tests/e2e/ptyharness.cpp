#include "tests/e2e/ptyharness.h"

namespace {

// Sessions without a program of their own start the wordrt under test.
const bool kDefaultProgramSet = [] {
  DefaultSessionProgram() = WORDRT_BINARY;
  return true;
}();

}  // namespace

SessionOptions Wordrt(const std::vector<std::string>& args, const std::vector<SessionFile>& files) {
  SessionOptions o;
  o.program = WORDRT_BINARY;
  o.args = args;
  o.files = files;
  return o;
}

std::string StimulusFile(const std::vector<TrialLines>& trials) {
  std::vector<std::string> lines;
  for (const TrialLines& t : trials) lines.insert(lines.end(), t.begin(), t.end());
  return DosLines(lines);
}

std::string Record(int trial, int correct, int answer, int condition, int tag) {
  return DosLines({std::to_string(trial), "<rt>", std::to_string(correct), std::to_string(answer),
                   std::to_string(condition), std::to_string(tag), " "});
}

namespace {

// Blanks, then digits without a leading zero (a lone 0 allowed), a point and
// one digit; at least 6 characters, and blanks only to make up 6.
bool IsReactionTimeText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  size_t intLength = i - digits;
  if (intLength == 0 || (intLength > 1 && text[digits] == '0')) return false;
  if (i + 2 != text.size() || text[i] != '.' || text[i + 1] < '0' || text[i + 1] > '9') return false;
  return text.size() >= 6 && (text.size() == 6 || digits == 0);
}

}  // namespace

std::string MaskReactionTimes(const std::string& results) {
  std::string masked;
  size_t pos = 0;
  for (int line = 0; pos < results.size(); ++line) {
    size_t end = results.find("\r\n", pos);
    if (end == std::string::npos) {
      masked += results.substr(pos);  // a last line without its line end shows as it is
      break;
    }
    std::string text = results.substr(pos, end - pos);
    masked += (line % 7 == 1 && IsReactionTimeText(text)) ? "<rt>" : text;
    masked += "\r\n";
    pos = end + 2;
  }
  return masked;
}

bool PassFixation(PtySession& s, int column, int row, const std::string& keysBefore) {
  if (!WaitForTextAt(s, column, row, "*")) return false;
  return TypeKeys(s, keysBefore + " ");
}

bool Respond(PtySession& s, int row, const std::string& text, const std::string& key) {
  if (!WaitForRowText(s, row, text)) return false;
  return TypeKeys(s, key);
}
