// Text put into a Markdown page (the preregistration) so that it reads as
// the text it is: a label with <script>, a name with * or ` or a line end is
// shown, never made markup, a link or HTML.
#pragma once
#include <string>

// Text for the running prose of a line (never its start): HTML's own
// characters as entities, the marks that make emphasis, code, links, tables
// or strikes within a line (\ ` * _ [ ] | ~) escaped with a backslash, line
// ends as blanks.
std::string MarkdownText(const std::string& text);

// text as a code span (`text`), its fence longer than any run of backticks
// in it; line ends as blanks. Inside a code span nothing is markup.
std::string MarkdownCode(const std::string& text);

// The fence for a fenced code block of lines: ``` or longer than any run
// of backticks at the start of one of them.
std::string MarkdownFence(const std::string& text);
