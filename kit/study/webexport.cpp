// The study as a folder for the browser: the page, each subject's list and
// study.json.
#include "kit/study/webexport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/base/file.h"
#include "kit/base/sha256.h"
#include "kit/base/subprocess.h"
#include "kit/base/zipfile.h"
#include "kit/study/studyhistory.h"
#include "kit/study/studyrun.h"
#include "kit/study/webrun.h"

// Builds a folder a browser can run a study from, and packs such a folder into a JATOS archive.
// ExportWebStudy copies the page files, makes the list of each subject in study.subjects in a
// scratch folder, copies it under lists/ and gathers its hash and arguments, then writes
// study.json last from what it gathered. WriteJatosArchive reads that folder back from disk, so it
// has to run after a successful export. The functions share no state beyond the list of page
// files: one call hands over to the next through the folder, and failures come back as false with
// error set.
const char* const kWebPageFiles[6] = {"index.html", "wordrt.js", "wordrt.wasm", "wordrt-page.js", "wordrt-page.css",
                                      "font.psf"};

namespace {

bool HoldsPage(const std::string& folder) {
  // An empty name is turned away first, since "" + "/" + name would look in the root folder.
  if (folder.empty()) return false;
  for (const char* name : kWebPageFiles) {
    if (!IsFile(folder + "/" + name)) return false;
  }
  return true;
}

// text as a JSON string, quotes included.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  // "</" never closes anything in a file, but the page may be pasted inline.
  for (size_t at = out.find("</"); at != std::string::npos; at = out.find("</", at + 3)) out.replace(at, 2, "<\\/");
  return out + "\"";
}

std::string JsonList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (size_t k = 0; k < words.size(); ++k) out += (k ? ", " : "") + Json(words[k]);
  return out + "]";
}

// Removes the folder when it goes out of scope, so the early returns in ExportWebStudy need no
// cleanup of their own. It deletes the entries directly inside and then the folder, and ignores
// errors because a destructor has nowhere to report them. An empty path means there is nothing to
// remove. Don't copy one: both copies would delete the same folder.
struct ScratchFolder {
  std::string path;
  ~ScratchFolder() {
    if (path.empty()) return;
    std::vector<std::string> names;
    std::string ignored;
    if (ListFolder(path, names, ignored)) {
      for (const std::string& name : names) RemoveFile(path + "/" + name, ignored);
    }
    RemoveFolder(path, ignored);
  }
};

bool Copy(const std::string& from, const std::string& to, std::string& error) {
  std::string bytes, reason;
  if (!ReadWholeFile(from, bytes, reason)) {
    error = "cannot read " + from + ": " + reason;
    return false;
  }
  if (!ReplaceFile(to, bytes, reason)) {
    error = "cannot write " + to + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace

std::string FindWebPage(const std::string& pageFolder) {
  // A folder named by the caller or by the environment is final: when a page file is missing
  // there, the result is "" and the search does not go on to the built-in places, so a mistyped
  // path is not hidden by another build.
  if (!pageFolder.empty()) return HoldsPage(pageFolder) ? pageFolder : "";
  if (const char* env = std::getenv("WORDRT_WEB_PAGE"); env != nullptr && *env != '\0') {
    return HoldsPage(env) ? env : "";
  }
  const std::string kit = KitExecutable();
  // Without a slash in the kit's path there is no folder to take from it, so the two places are
  // looked up relative to the current folder.
  const std::string bin = kit.find('/') != std::string::npos ? FolderOf(kit) : ".";
  for (const std::string& folder : {bin + "/../build-web/web", bin + "/../share/wordrt/web"}) {
    if (HoldsPage(folder)) return folder;
  }
  return "";
}

std::string WebTimingLogFor(const Study& study, const std::string& subject) {
  // Study "stroop" and subject "3" give stroop-s3-timing.csv, the same form WebRunArguments uses
  // when the command has no -timing; change both together.
  return study.name + "-s" + subject + "-timing.csv";
}

bool ExportWebStudy(const Study& study, const std::string& pageFolder, const std::string& out, bool forJatos,
                    std::string& error) {
  std::string reason;
  if (IsFolder(out)) {
    std::vector<std::string> names;
    if (!ListFolder(out, names, reason)) {
      error = "cannot read " + out + ": " + reason;
      return false;
    }
    // study.json is the sign that a folder came from an earlier export and may be written over. An
    // empty folder passes too, while a folder with other files is refused before anything in it
    // changes.
    if (!names.empty() && !IsFile(out + "/study.json")) {
      error = out + " holds files and no study.json: give an empty folder or one `wordrt-kit web` made";
      return false;
    }
  }
  if (!EnsureFolder(out, reason) || !EnsureFolder(out + "/lists", reason)) {
    error = "cannot create " + out + ": " + reason;
    return false;
  }
  for (const char* name : kWebPageFiles) {
    if (!Copy(pageFolder + "/" + name, out + "/" + name, error)) return false;
  }

  ScratchFolder scratch;
  const char* tmp = std::getenv("TMPDIR");
  if (!MakeTemporaryFolder(std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wordrt-web-", scratch.path,
                           reason)) {
    error = "cannot make a scratch folder: " + reason;
    return false;
  }
  std::string subjects;
  for (const std::string& subject : study.subjects) {
    SubjectFiles made;
    if (!MakeSubjectFiles(study, subject, scratch.path, made)) {
      error = "subject " + subject + "'s list could not be made";
      return false;
    }
    const std::string listName = BaseName(made.stimulusFile);
    if (!Copy(made.stimulusFile, out + "/lists/" + listName, error)) return false;
    // The arguments get the bare list name although the file lies under lists/; study.json carries
    // the path separately as "list". An empty argv is how WebRunArguments reports failure.
    const WebArguments arguments = WebRunArguments(study, subject, listName);
    if (arguments.argv.empty()) {
      error = "subject " + subject + "'s command line cannot be made";
      return false;
    }
    // The hash is taken from the list just made. ImportWebRun makes the list again and compares
    // hashes, so a study changed after the export is noticed there.
    subjects += std::string(subjects.empty() ? "" : ",\n") + "    " + Json(subject) + ": {\"list\": " +
                Json("lists/" + listName) + ", \"stimulus_sha256\": " + Json(Sha256OfFile(made.stimulusFile)) +
                ", \"arguments\": " + JsonList(arguments.argv) + "}";
  }
  // An empty title falls back to the study's name, and forJatos overrides the study's own server
  // setting. The runner's hash is that of wordrt.wasm, the file copied above from the same
  // pageFolder.
  const std::string json = "{\n  \"wordrt\": \"web-study\",\n  \"name\": " + Json(study.name) + ",\n  \"title\": " +
                           Json(study.web.title.empty() ? study.name : study.web.title) + ",\n  \"instructions\": " +
                           Json(study.web.instructions) + ",\n  \"font\": \"font.psf\",\n  \"runner_sha256\": " +
                           Json(Sha256OfFile(pageFolder + "/wordrt.wasm")) + ",\n  \"handover\": {\"post\": " +
                           Json(study.web.post) + ", \"server\": " + Json(forJatos ? "jatos" : study.web.server) +
                           "},\n  \"subjects\": {\n" + subjects + "\n  }\n}\n";
  if (!ReplaceFile(out + "/study.json", json, reason)) {
    error = "cannot write " + out + "/study.json: " + reason;
    return false;
  }
  return true;
}

bool WriteJatosArchive(const Study& study, const std::string& out, const std::string& archive, std::string& error) {
  const std::string dirName = "wordrt_" + study.name;
  std::vector<ZipEntry> entries;
  std::string reason;
  std::vector<std::string> names;
  for (const char* name : kWebPageFiles) names.push_back(name);
  names.push_back("study.json");
  std::vector<std::string> lists;
  if (!ListFolder(out + "/lists", lists, reason)) {
    error = "cannot read " + out + "/lists: " + reason;
    return false;
  }
  // Whatever lies in lists/ goes into the archive, as the folder is listed and not the study's
  // subjects.
  for (const std::string& list : lists) names.push_back("lists/" + list);
  for (const std::string& name : names) {
    ZipEntry entry{dirName + "/" + name, ""};
    if (!ReadWholeFile(out + "/" + name, entry.bytes, reason)) {
      error = "cannot read " + out + "/" + name + ": " + reason;
      return false;
    }
    entries.push_back(entry);
  }
  // A version 4 UUID's form, its bits from the study's name and folder.
  std::string hex = Sha256Hex("wordrt-study " + study.name + " " + study.folder).substr(0, 32);
  // The digit at index 12 is the UUID's version. The hash covers study.folder as well as the name,
  // so a different folder value gives a different UUID.
  hex[12] = '4';
  // The variant digit has to be 8, 9, a or b, so the hash digit's low two bits choose one: 'e' is
  // 14, 14 & 3 is 2, which gives 'a'.
  hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];
  auto uuid = [&hex](int salt) {
    std::string h = hex;
    // Salt moves only the last digit, wrapping at 16, so the study (0) and its component (1) get
    // different UUIDs that stay the same from export to export: a last digit 'f' with salt 1
    // becomes '0'.
    h[31] = "0123456789abcdef"[(std::stoi(h.substr(31, 1), nullptr, 16) + salt) & 15];
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
  };
  const std::string title = study.web.title.empty() ? study.name : study.web.title;
  const std::string jas =
      "{\"version\": \"3\", \"data\": {\"uuid\": " + Json(uuid(0)) + ", \"title\": " + Json(title) +
      ", \"description\": " + Json("wordrt study " + study.name + ", made by wordrt-kit web") +
      ", \"groupStudy\": false, \"linearStudy\": false, \"allowPreview\": false, \"dirName\": " + Json(dirName) +
      ", \"comments\": \"\", \"jsonData\": null, \"endRedirectUrl\": \"\", \"componentList\": [{\"uuid\": " +
      Json(uuid(1)) + ", \"title\": " + Json(title) +
      ", \"htmlFilePath\": \"index.html\", \"reloadable\": true, \"active\": true, \"comments\": \"\", "
      "\"jsonData\": null}], \"batchList\": []}}\n";
  // The description sits at the archive's root, beside the assets folder, and its dirName must
  // equal the prefix given to the entries above.
  entries.push_back({dirName + ".jas", jas});
  const std::string zip = StoredZip(entries);
  if (zip.empty()) {
    error = "the study's files are too large for a zip archive";
    return false;
  }
  if (!ReplaceFile(archive, zip, reason)) {
    error = "cannot write " + archive + ": " + reason;
    return false;
  }
  return true;
}
