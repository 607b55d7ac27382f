// Markdown text and code spans, escaped as CommonMark reads them.
#include "kit/base/markdown.h"

#include <algorithm>
#include <cstring>

namespace {

// The longest run of backticks in text.
size_t LongestBacktickRun(const std::string& text) {
  size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) c = c == '\n' || c == '\r' ? ' ' : c;
  return line;
}

}  // namespace

std::string MarkdownText(const std::string& text) {
  std::string out;
  for (char c : OneLine(text)) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (std::strchr("\\`*_[]|~", c) != nullptr && c != '\0') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

std::string MarkdownCode(const std::string& text) {
  const std::string line = OneLine(text);
  const std::string fence(LongestBacktickRun(line) + 1, '`');
  // A span that begins or ends with a backtick (or is blank) keeps a blank
  // inside its fence, which the reader strips again.
  const bool pad = !line.empty() && (line.front() == '`' || line.back() == '`');
  return fence + (pad ? " " : "") + line + (pad ? " " : "") + fence;
}

std::string MarkdownFence(const std::string& text) {
  return std::string(std::max<size_t>(3, LongestBacktickRun(text) + 1), '`');
}
