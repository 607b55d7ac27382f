/*
 * Launches the wordrt binary as a child process for the tests and turns what it leaves behind into
 * strings they can compare. Start builds the folder, environment and argument list before it
 * forks, then keeps the child's pid in the Run. Wait clears that pid once the child is reaped, and
 * the destructor kills and reaps a child that still has one before deleting the folder. Output
 * files are therefore read after Wait and while the Run is alive. The parsing functions at the end
 * work on plain text and share no state with the run.
 */
#include "tests/window/windowrun.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace windowrun {

bool keepRoot = false;

namespace {

constexpr uid_t kNobody = 65534;

bool Root() { return geteuid() == 0; }

// Does nothing unless the test is root, so callers need not check. A failed chown aborts, since
// the child could not use the path later.
void GiveAway(const std::string& path) {
  if (Root() && chown(path.c_str(), kNobody, kNobody) != 0) std::abort();
}

// A file that cannot be opened reads as "", the same as an empty one; Exists tells the two apart.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

const PsfFont& DefaultFont() {
  // Parsed once, on the first call. The font and its bytes are static, so references to them, such
  // as the one CellsHook captures, stay valid until the process ends.
  static const PsfFont* font = [] {
    static PsfFont parsed;
    static uint8_t bytes[1 << 20];
    gzFile f = gzopen("/usr/share/consolefonts/Uni2-VGA16.psf.gz", "rb");
    int n = f != nullptr ? gzread(f, bytes, sizeof bytes) : -1;
    if (f != nullptr) gzclose(f);
    const char* why = "";
    // The test of n comes first: -1 from a failed open or read would become a huge size in the
    // cast.
    if (n <= 0 || !ParsePsfFont(bytes, static_cast<size_t>(n), parsed, why)) std::abort();
    return &parsed;
  }();
  return *font;
}

testcomp::TestCompositor::DecodeHook CellsHook() {
  const PsfFont& font = DefaultFont();
  return [&font](const testcomp::Image& image) {
    testcomp::CellFont cellFont{font.width, font.height, font.glyphs};
    testcomp::Cells cells;
    if (!testcomp::DecodeCells(image, cellFont, cells)) return std::string();
    return cells.Text();
  };
}

std::string Row(const std::string& text, int row) {
  // Each row takes 81 characters, 80 cells and a separator. Row 12 starts at 81 * 11 = 891, and
  // the text must hold at least 972.
  if (text.size() < static_cast<size_t>(81 * row)) return "";
  std::string r = text.substr(static_cast<size_t>(81 * (row - 1)), 80);
  // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased.
  r.erase(r.find_last_not_of(' ') + 1);
  return r;
}

void OpenTo(const testcomp::TestCompositor& comp) {
  GiveAway(comp.RuntimeDir());
  GiveAway(comp.RuntimeDir() + "/" + comp.SocketName());
}

Run::~Run() {
  // The guard matters: kill with pid -1 would signal every process the test may signal.
  if (pid > 0) {
    kill(pid, SIGKILL);
    // Reaped before the folder goes, so the child can no longer write into it.
    waitpid(pid, nullptr, 0);
  }
  if (!folder.empty()) {
    const std::string command = "rm -rf '" + folder + "'";
    if (std::system(command.c_str()) != 0) {
    }
  }
}

int Run::Wait(int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pid > 0) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      // Once reaped, the pid may be reused by the system; clearing it keeps the destructor from
      // killing a stranger.
      pid = -1;
      // An exit with 1 gives 1; a death by SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // On a timeout pid stays set, so the child is left for the destructor, or for another Wait.
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

std::string Run::Stderr() const { return ReadWhole(stderrFile); }
std::string Run::File(const std::string& name) const { return ReadWhole(folder + "/" + name); }
bool Run::Exists(const std::string& name) const { return access((folder + "/" + name).c_str(), F_OK) == 0; }

std::vector<std::string> Run::Files() const {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    // Skips "." and "..", and also the hidden .wordrt copy that Start makes as root.
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

void Start(Run& run, const testcomp::TestCompositor* comp, const std::vector<std::string>& args,
           const std::vector<std::string>& stimulusLines, const std::vector<std::string>& extraEnv) {
  char dir[] = "/tmp/wordrt-window-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  run.folder = dir;
  std::string stimulus;
  for (const std::string& line : stimulusLines) stimulus += line + "\r\n";
  std::ofstream(run.folder + "/in.dat", std::ios::binary) << stimulus;
  // mkdtemp makes the folder with mode 0700, so nobody could not even enter it while root owns it.
  GiveAway(run.folder);
  GiveAway(run.folder + "/in.dat");
  // Beside the folder, not in it, so Files does not list it.
  run.stderrFile = run.folder + ".stderr";

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Drops the caller's own Wayland settings, so the run cannot end up on the desktop the tests
    // are started from.
    if (entry.rfind("WAYLAND_", 0) == 0 || entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) continue;
    env.push_back(entry);
  }
  if (comp != nullptr) {
    OpenTo(*comp);
    for (const std::string& e : comp->ClientEnvironment()) env.push_back(e);
  }
  for (const std::string& e : extraEnv) {
    // The name keeps its "=", so "WAYLAND_DISPLAY=" does not match a longer name that begins the
    // same way.
    const std::string name = e.substr(0, e.find('=') + 1);
    for (auto it = env.begin(); it != env.end();) it = it->rfind(name, 0) == 0 ? env.erase(it) : it + 1;
    if (e.size() > name.size()) env.push_back(e);
  }
  // As root, a copy in the scratch folder: the build may lie where the
  // unprivileged user cannot reach it (a clone under /root).
  std::string binary = WORDRT_BINARY;
  if (Root()) {
    const std::string copy = run.folder + "/.wordrt";
    std::ifstream from(binary, std::ios::binary);
    // The temporary stream closes at the end of this statement; execve fails with ETXTBSY on a
    // file still open for writing.
    std::ofstream(copy, std::ios::binary) << from.rdbuf();
    if (chmod(copy.c_str(), 0755) != 0) std::abort();
    binary = copy;
  }
  std::vector<std::string> argv = {binary, "-display", "wayland", "-input", "in.dat"};
  // A short start-up check of the display unless the test asks for one: the
  // full 120 frames add 2 s to every run.
  if (std::find(args.begin(), args.end(), "-display-check") == args.end())
    argv.insert(argv.end(), {"-display-check", "6"});
  argv.insert(argv.end(), args.begin(), args.end());

  // These arrays point into the strings of argv and env, which must not change from here until
  // execve.
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // Opened before the change of user, in a place the child need not be able to write to;
    // standard output goes to the same file.
    const int err = open(run.stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(err, 1);
    dup2(err, 2);
    setsid();  // no controlling terminal: the window needs none
    // Exit statuses 120 to 122 come back through Wait and tell which step before wordrt failed:
    // the folder, the change of user or execve.
    if (chdir(run.folder.c_str()) != 0) _exit(120);
    if (Root() && !keepRoot) {
      // The order is fixed: after setuid the process no longer has the right to change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(121);
    }
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(122);
  }
  run.pid = pid;
}

// Text after the last CR LF is dropped: "a\r\nb" gives only "a". Empty lines are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(text.substr(from, at - from));
  return lines;
}

std::vector<std::vector<std::pair<std::string, std::string>>> TimingRows(const std::string& log) {
  const std::vector<std::string> lines = Lines(log);
  auto split = [](const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at; (at = line.find(',', start)) != std::string::npos; start = at + 1)
      fields.push_back(line.substr(start, at - start));
    // The rest after the last comma is a field too, even when empty: "a,,b" gives three fields and
    // "a," two.
    fields.push_back(line.substr(start));
    return fields;
  };
  std::vector<std::vector<std::pair<std::string, std::string>>> rows;
  if (lines.size() < 2) return rows;
  // The first line is the log's header of figures and the second names the columns, so data starts
  // at index 2.
  const std::vector<std::string> names = split(lines[1]);
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::vector<std::string> values = split(lines[i]);
    std::vector<std::pair<std::string, std::string>> row;
    // Stops at the shorter of the two, so a truncated line lacks its last columns.
    for (size_t k = 0; k < names.size() && k < values.size(); ++k) row.push_back({names[k], values[k]});
    rows.push_back(row);
  }
  return rows;
}

std::string Field(const std::vector<std::pair<std::string, std::string>>& row, const std::string& name) {
  for (const auto& [key, value] : row)
    if (key == name) return value;
  // A missing column gives a text that differs from an empty field and names the column in the
  // failure message.
  return "<no " + name + ">";
}

}  // namespace windowrun
