// The command line: the arguments as the platform hands them over, the option
// table with its value conversions, and the usage screen.
#include "control/commandline.h"

#include <cstdlib>
#include <cstring>

#include "trialfiles/numbers.h"
#include "control/settings.h"
#include "trialfiles/text.h"
#include "devices/console.h"

namespace {

// The process's arguments, argv[1..count]; set once at start-up.
struct CommandLine {
  int count = 0;
  char** values = nullptr;  // values[1] is argument 1
};

CommandLine commandLine;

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
};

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
void ParseCommandLine() {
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
}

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
