// The window's font as the kit checks a stimulus file against it: the font
// that -font names at the size -font-size gives (with -utf8), each word
// shaped as the window will shape it, and what would keep a word from being
// shown: characters the font lacks, a width beyond the screen's, letters of
// both directions.
#pragma once
#include <string>
#include <vector>

struct WordFont {
  bool given = false;      // -utf8 with -font: words are checked against it
  bool opened = false;
  std::string problem;     // why the font cannot be used (opened false)
  std::string name;        // as -font gives it
  std::string file;        // the file it is
  double sizePx = 0;       // the em in pixels
  int screenPx = 0;        // the screen's width in pixels the words must fit
};

// Opens the font the runner's settings name (the mode options applied
// last), for a screen screenPx pixels wide. given false without -utf8 or
// without -font.
WordFont OpenWordFont(int screenPx);
void CloseWordFont(WordFont& font);

struct WordShape {
  std::vector<std::string> missing;  // characters without a glyph, each once, in text order
  int widthPx = 0;                   // the shaped advance, rounded up
  bool mixedDirections = false;
};
// word: UTF-8 as the stimulus file holds it.
WordShape ShapeWord(const WordFont& font, const std::string& word);
