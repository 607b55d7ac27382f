// The command line: the arguments as the platform hands them over, the option
// table with its value conversions, and the usage screen.
#include "control/commandline.h"

#include <cstdlib>
#include <cstring>

#include "trialfiles/experimentsettings.h"
#include "trialfiles/numbers.h"
#include "trialfiles/text.h"
#include "devices/console.h"
#include "platform/cp437.h"
#include "platform/unicodetext.h"
#include "platform/visualangle.h"

namespace {

// The process's arguments, argv[1..count]; set once at start-up.
struct CommandLine {
  int count = 0;
  char** values = nullptr;  // values[1] is argument 1
};

CommandLine commandLine;

// What the last ParseCommandLine found wrong with the mask options (nullptr:
// nothing), and whether any of them was given.
const char* refusal = nullptr;
bool maskOptionGiven = false;
bool maskCharRefused = false;  // -maskchar gave no code page 437 character
bool fontOptionGiven = false;  // -font-size, -viewing-distance or -screen-width

enum class Option {
  kIti,
  kDelay,
  kDots,
  kNoDots,
  kEraseDots,
  kDotDelay,
  kMultiple,
  kCompound,
  kNormal,
  kName,
  kSubject,
  kInput,
  kPairs,
  kCond,
  kPrime,
  kPause,
  kTiming,
  kMask,
  kBackwardMask,
  kMaskChar,
  kDisplay,
  kFont,
  kDisplayTimeout,
  kDisplayStrict,
  kDisplayCheck,
  kCheck,
  kRtFrom,
  kUtf8,
  kFontSize,
  kViewingDistance,
  kScreenWidth,
};

struct OptionRow {
  const char* name;
  Option option;
  int values;  // arguments the option takes after its name
};

// The option table in matching order. A name matches only the whole argument,
// capitals distinct from small letters.
constexpr OptionRow kOptionTable[] = {
    {"-iti", Option::kIti, 1},
    {"-delay", Option::kDelay, 1},
    {"-dots", Option::kDots, 0},
    {"-nodots", Option::kNoDots, 0},
    {"-erasedots", Option::kEraseDots, 0},
    {"-dotdelay", Option::kDotDelay, 1},
    {"-multiple", Option::kMultiple, 0},
    {"-compound", Option::kCompound, 0},
    {"-normal", Option::kNormal, 0},
    {"-name", Option::kName, 1},
    {"-subject", Option::kSubject, 1},
    {"-input", Option::kInput, 1},
    {"-pairs", Option::kPairs, 0},
    {"-cond", Option::kCond, 2},
    {"-prime", Option::kPrime, 1},
    {"-pause", Option::kPause, 1},
    {"-timing", Option::kTiming, 1},
    {"-mask", Option::kMask, 1},
    {"-bmask", Option::kBackwardMask, 1},
    {"-maskchar", Option::kMaskChar, 1},
    {"-display", Option::kDisplay, 1},
    {"-font", Option::kFont, 1},
    {"-display-timeout", Option::kDisplayTimeout, 1},
    {"-display-strict", Option::kDisplayStrict, 0},
    {"-display-check", Option::kDisplayCheck, 1},
    {"-check", Option::kCheck, 0},
    {"-rt-from", Option::kRtFrom, 1},
    {"-utf8", Option::kUtf8, 0},
    {"-font-size", Option::kFontSize, 1},
    {"-viewing-distance", Option::kViewingDistance, 1},
    {"-screen-width", Option::kScreenWidth, 1},
};

// Notes the first thing found wrong; later ones add nothing.
void Refuse(const char* reason) {
  if (refusal == nullptr) refusal = reason;
}

// A mask's time: the number grammar (leading blanks passed over), whole
// milliseconds from 0 to 32767. Anything else is refused, unlike the other
// times, since a mistyped mask time would otherwise run without a mask.
int16_t MaskTime(const char* text) {
  while (*text == ' ') ++text;
  int32_t value = 0;
  if (!ParseInteger32(reinterpret_cast<const uint8_t*>(text), std::strlen(text), value) ||
      value < 0 || value > 32767) {
    Refuse("-mask ### and -bmask ### take whole msecs from 0 to 32767");
    return 0;
  }
  return static_cast<int16_t>(value);
}

// The mask's character: the argument is one character, typed as the code
// page 437 glyph it shows (# or X, or a block such as U+2588). The codes the
// console acts on instead of showing them (bell, backspace, line feed,
// carriage return) are refused, as is anything not one such glyph. The
// search starts at the blank, so that a glyph shared with a control code
// (code 0 shows as a blank too) gives the printable one.
uint8_t MaskChar(const char* text) {
  const int code = MaskCharCode(text);
  if (code >= 0) return static_cast<uint8_t>(code);
  maskCharRefused = true;  // unless -utf8 takes it as a string
  return settings.maskChar;
}

// With -utf8 the mask is the string itself, repeated: UTF-8 without control
// characters, at least one character.
bool TakesMaskText(const Text& text) {
  if (text.length == 0 || FirstInvalidUtf8(text.chars, static_cast<size_t>(text.length)) >= 0) return false;
  for (int16_t i = 0; i < text.length; ++i) {
    if (text.chars[i] < 0x20 || text.chars[i] == 0x7F) return false;
  }
  return true;
}

// A length option: its value in cm, or a refusal.
double LengthCm(const char* text) {
  double cm = 0;
  if (!ParseLengthCm(text, cm)) {
    Refuse("-viewing-distance and -screen-width take a length and unit: 60cm, 600mm, 24in");
    return 0;
  }
  return cm;
}

}  // namespace

int MaskCharCode(const char* text) {
  for (int k = 0; k < 256; ++k) {
    const int code = (k + kBlank) % 256;
    int n = 0;
    const char* glyph = Cp437Glyph(static_cast<uint8_t>(code), n);
    if (std::strlen(text) != static_cast<size_t>(n) || std::memcmp(text, glyph, static_cast<size_t>(n)) != 0)
      continue;
    if (code == 7 || code == 8 || code == 10 || code == 13) break;
    return code;
  }
  return -1;
}

namespace {

// Carries out one row of the option table for the option standing at
// argument i; its values are arguments i + 1 and i + 2 (empty text when they
// do not exist). A "-cond" whose first value lies outside 1 to 10 changes
// nothing.
void ApplyOption(Option option, int i) {
  const char* value = Argument(i + 1);
  switch (option) {
    case Option::kIti:
      settings.itiMs = ConvertIntegerArgument(value);
      return;
    case Option::kDelay:
      settings.delayMs = ConvertIntegerArgument(value);
      return;
    case Option::kDots:
      settings.dotsOn = true;
      return;
    case Option::kNoDots:
      settings.dotsOn = false;
      return;
    case Option::kEraseDots:
      settings.eraseDots = true;
      return;
    case Option::kDotDelay:
      settings.dotDelayMs = ConvertIntegerArgument(value);
      return;
    case Option::kMultiple:
      settings.singleWordCentring = false;
      return;
    case Option::kCompound:
      settings.compoundMode = true;
      return;
    case Option::kNormal:
      settings.compoundMode = false;  // pairsMode stays as it is
      return;
    case Option::kName:
      SetText(settings.experimentName, value);
      return;
    case Option::kSubject:
      SetText(settings.subjectId, value);
      return;
    case Option::kInput:
      SetText(settings.inputFileName, value);
      return;
    case Option::kPairs:
      settings.delayMs = 0;
      settings.compoundMode = false;
      settings.pairsMode = true;
      settings.dotsOn = false;
      return;
    case Option::kCond: {
      int16_t condition = ConvertIntegerArgument(value);
      int16_t offset = ConvertIntegerArgument(Argument(i + 2));
      if (condition >= 1 && condition <= 10) settings.ConditionOffsets[condition] = offset;
      return;
    }
    case Option::kPrime:
      settings.primeMs = ConvertIntegerArgument(value);
      settings.pairsMode = true;
      settings.dotsOn = false;
      settings.delayMs = 0;
      settings.singleWordCentring = false;
      settings.compoundMode = false;
      return;
    case Option::kPause:
      settings.pauseBeforeTrial = ConvertRealArgument(value);
      settings.pauseGiven = true;
      return;
    case Option::kTiming:
      SetText(settings.timingFileName, value);  // empty text: no timing log
      return;
    case Option::kMask:
      settings.maskMs = MaskTime(value);
      maskOptionGiven = true;
      return;
    case Option::kBackwardMask:
      settings.backwardMaskMs = MaskTime(value);
      maskOptionGiven = true;
      return;
    case Option::kDisplay:
      SetText(settings.displayName, value);
      return;
    case Option::kFont:
      SetText(settings.fontFileName, value);
      return;
    case Option::kDisplayTimeout: {
      const int16_t ms = ConvertIntegerArgument(value);
      if (ms < 1) Refuse("-display-timeout takes whole msecs from 1 to 32767");
      else settings.displayTimeoutMs = ms;
      return;
    }
    case Option::kDisplayCheck: {
      const int16_t frames = ConvertIntegerArgument(value);
      if (frames < 0 || frames > 4096) Refuse("-display-check takes a number of frames from 0 to 4096");
      else settings.displayCheckFrames = frames;
      return;
    }
    case Option::kDisplayStrict:
      settings.displayStrict = true;
      return;
    case Option::kCheck:
      settings.displayCheckOnly = true;
      return;
    case Option::kRtFrom:
      if (std::strcmp(value, "event") == 0) settings.rtFromEvent = true;
      else if (std::strcmp(value, "read") == 0) settings.rtFromEvent = false;
      else Refuse("-rt-from takes read or event");
      return;
    case Option::kUtf8:
      settings.utf8Text = true;
      return;
    case Option::kMaskChar:
      maskCharRefused = false;
      settings.maskChar = MaskChar(value);
      SetText(settings.maskText, value);
      maskOptionGiven = true;
      return;
    case Option::kFontSize:
      if (!ParseFontSize(value, settings.fontSize, settings.fontSizeDegrees)) {
        Refuse("-font-size takes pixels (32, 32px) or degrees of visual angle (1.2deg)");
      }
      fontOptionGiven = true;
      return;
    case Option::kViewingDistance:
      settings.viewingDistanceCm = LengthCm(value);
      fontOptionGiven = true;
      return;
    case Option::kScreenWidth:
      settings.screenWidthCm = LengthCm(value);
      fontOptionGiven = true;
      return;
  }
}

}  // namespace

const char* const kUsageLines[19] = {
    "Start programs with values:",
    "",
    "-dots         present dots                        default=dots",
    "-nodots       do not present dots",
    "-erasedots    erase dots after presentation       default=keep dots",
    "-dotdelay ### delay ### msecs after dots          defailt=0msec",
    "-delay ###    delay ### msecs                     default=90msec",
    "-compound     use a compound word stimulus set    ",
    "-cond #1 #2   with compound set, add #2 to condition #1",
    "-pairs        use a paired word stimulus set",
    "-normal       use a normal stimulus set           default=normal ",
    "-multiple     allow multiple words on a line      default=no",
    "-iti ###      use a ### msec delay before trial   default = 500",
    "-prime ###    present first member of pair as prime for ### msec",
    "-name XXXX    XXXX is the name of the experiment  default=dummy",
    "-subject XX   XX is the subject identifier        default=00",
    "-input XXX    use XXX as the input datafile       default=infile.dat",
    "-pause XXX    Give a pause before trial XXX       default=none",
    "              Press capital C to restart after pause",
};

// Keeps argv for ParseCommandLine; argv[0], the program's name, is not an
// argument. An empty argv[i] is an argument like any other (it matches no
// option, and as a value it is empty text). Copies nothing.
void SetCommandLineArguments(int argc, char** argv) {
  commandLine.count = (argv != nullptr && argc > 1) ? argc - 1 : 0;
  commandLine.values = argv;
}

// The number of arguments after the program's name; 0 when there are none.
int ArgumentCount() { return commandLine.count; }

// Argument i, counted from 1; "" for i below 1 or beyond the last. Never null.
const char* Argument(int i) {
  if (i < 1 || i > commandLine.count) return "";
  const char* value = commandLine.values[i];
  return value != nullptr ? value : "";
}

// Reads the arguments left to right into settings through the option table;
// an argument that matches no option is passed over, and a value is never
// taken as an option. No argument at all: ShowUsage, which does not return.
// The mask options are checked once the whole line has been read, since
// -prime may come after them.
void ParseCommandLine() {
  refusal = nullptr;
  maskOptionGiven = false;
  maskCharRefused = false;
  fontOptionGiven = false;
  int n = ArgumentCount();
  if (n == 0) ShowUsage();
  int i = 0;
  do {
    ++i;
    const char* arg = Argument(i);
    for (const OptionRow& row : kOptionTable) {
      if (std::strcmp(arg, row.name) == 0) {
        ApplyOption(row.option, i);
        i += row.values;  // whether or not the values exist
        break;
      }
    }
  } while (i < n);
  if (maskCharRefused && !(settings.utf8Text && TakesMaskText(settings.maskText))) {
    Refuse(settings.utf8Text ? "-maskchar takes one character or a string of them"
                             : "-maskchar takes one character");
  }
  if (maskOptionGiven && settings.primeMs <= 0) Refuse("-mask, -bmask and -maskchar need -prime ###");
  if (fontOptionGiven && !settings.utf8Text) Refuse("-font-size, -viewing-distance and -screen-width need -utf8");
  if (settings.fontSizeDegrees && (settings.viewingDistanceCm <= 0 || settings.screenWidthCm <= 0)) {
    Refuse("-font-size in degrees needs -viewing-distance and -screen-width");
  }
}

const char* CommandLineRefusal() { return refusal; }

// The number of values the option called name takes (0, 1 or 2), matched as
// ParseCommandLine matches it; -1 when name is no option. Reads the one table.
int OptionValueCount(const char* name) {
  for (const OptionRow& row : kOptionTable) {
    if (std::strcmp(name, row.name) == 0) return row.values;
  }
  return -1;
}

// ClearScreen, the 19 lines each with a line end, exit status 1.
void ShowUsage() {
  ClearScreen();
  for (const char* line : kUsageLines) WriteLine(line);
  std::exit(1);
}

// The usage screen does not list the options beyond it, so the reason
// follows it, after an empty line.
void RefuseCommandLine(const char* reason) {
  ClearScreen();
  for (const char* line : kUsageLines) WriteLine(line);
  WriteLine("");
  WriteLine(reason);
  std::exit(1);
}
