// `wordrt-kit web`: the study as a folder for the browser. The page and the
// runner come from the browser build (make web); the kit adds each subject's
// list, made and checked as a session makes it, wordrt's command line for
// it as a session would run it, and study.json, which the page reads: the
// title, the instructions, where the results go, and per subject the list,
// its SHA-256 and the arguments. Nothing in the folder comes from another
// server.
#pragma once
#include <string>

#include "kit/study/study.h"

// The files of the browser build a web folder holds, all of them needed.
extern const char* const kWebPageFiles[6];

// The browser build's folder: pageFolder when given, else
// $WORDRT_WEB_PAGE, else build-web/web beside the kit's build folder, else
// share/wordrt/web beside the kit's bin folder. "" when none holds the page.
std::string FindWebPage(const std::string& pageFolder);

// Fills out (made when missing; refused when it holds files and no
// study.json) with the page, the lists and study.json; forJatos: the page
// hands its results to JATOS's API whatever [web] server says. False with
// error set on the first failure.
bool ExportWebStudy(const Study& study, const std::string& pageFolder, const std::string& out, bool forJatos,
                    std::string& error);

// JATOS's study archive (.jzip) of the folder out that ExportWebStudy
// wrote: the folder's files as the study's assets (folder wordrt_NAME), and
// the study's description (wordrt_NAME.jas: one component, index.html) with
// a UUID made from the study's name and folder, so that importing it again
// updates the same study. False with error set.
bool WriteJatosArchive(const Study& study, const std::string& out, const std::string& archive, std::string& error);

// The timing log's name the browser run writes for subject: the session's.
std::string WebTimingLogFor(const Study& study, const std::string& subject);
