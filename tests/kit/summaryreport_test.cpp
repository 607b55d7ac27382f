// The summary report in a real browser: headless Chromium loads report.html
// from a file, with the network off, and renders it to a PNG.
#include "kit/tables/summaryreport.h"

#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "unit/scratchfolder.h"

namespace {

const char* const kChromium = "/usr/bin/chromium";

// Both tests build their report from rows that went through ParseCsv and Summarise, not from a
// Summary filled in by hand.
Summary FixtureSummary() {
  // Four subjects, two conditions, times spread over 400 to 900 ms; one
  // subject's name needs escaping in HTML.
  std::string csv = "experiment,subject,condition,side,tag,stimulus,rt_ms,correct\n";
  const char* subjects[] = {"01", "02", "03", "<b>&\"4"};
  for (int s = 0; s < 4; ++s) {
    for (int c = 1; c <= 2; ++c) {
      for (int k = 0; k < 30; ++k) {
        // The remainder keeps times within 400 to 899. Since 37 shares no factor with 500, the 30
        // trials of one subject and condition all get different times: s = 0, c = 1 gives 471 at k
        // = 0, and at k = 12 the sum 515 wraps to 15 and gives 415.
        int rt = 400 + (k * 37 + s * 53 + c * 71) % 500;
        // The fourth subject is written with its quote doubled, as a quoted CSV field needs, and
        // parses back to the text in subjects[3]. Every seventh trial is wrong from k = 0 on, so 5
        // of the 30 for each subject and condition.
        csv += std::string("ex,\"") + (s == 3 ? "<b>&\"\"4" : subjects[s]) + "\"," + std::to_string(c) + "," +
               (k % 2 ? "left" : "right") + "," + std::to_string(c * 100 + k) + ",w" + std::to_string(k) + "," +
               std::to_string(rt) + "," + (k % 7 == 0 ? "0" : "1") + "\n";
      }
    }
  }
  CsvError csvError;
  std::optional<CsvTable> table = ParseCsv(csv, csvError);
  EXPECT_TRUE(table.has_value()) << csvError.message;
  std::string error;
  std::optional<Summary> s = Summarise(*table, {}, error);
  EXPECT_TRUE(s.has_value()) << error;
  return *s;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Image {
  int width = 0, height = 0;
  // Four bytes a pixel, rows from the top without padding: pixel (x, y) starts at 4 * (y * width +
  // x).
  std::vector<uint8_t> rgba;
};

bool ReadPng(const std::string& path, Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  // Asking for RGBA after the header is read makes libpng convert whatever the file holds;
  // PNG_IMAGE_SIZE below depends on this format, so it has to be set first.
  png.format = PNG_FORMAT_RGBA;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  return png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) != 0;
}

TEST(SummaryReport, IsSelfContainedAndEscapesTexts) {
  std::string html = ReportHtml(FixtureSummary(), "study<1>.csv");
  EXPECT_EQ(Count(html, "<script"), 0u);
  EXPECT_EQ(Count(html, " src="), 0u);
  EXPECT_EQ(Count(html, " href="), 0u);
  // The one URL is the SVG namespace, which no browser fetches.
  EXPECT_EQ(Count(html, "http"), Count(html, "xmlns=\"http://www.w3.org/2000/svg\""));
  EXPECT_EQ(Count(html, "<b>"), 0u);
  EXPECT_NE(html.find("&lt;b&gt;&amp;&quot;4"), std::string::npos);
  EXPECT_NE(html.find("study&lt;1&gt;.csv"), std::string::npos);
  for (const char* id : {"rt-distribution", "accuracy", "subject-means"}) {
    EXPECT_NE(html.find(std::string("<svg id=\"") + id + "\""), std::string::npos) << id;
  }
}

TEST(SummaryReport, RendersInHeadlessChromium) {
  if (access(kChromium, X_OK) != 0) {
    GTEST_SKIP() << "no browser at " << kChromium << " (Debian package chromium, installed by scripts/install-deps); "
                 << "the report is not rendered";
  }
  std::string dir = MakeScratchFolder("report");
  ASSERT_FALSE(dir.empty());
  WriteWholeFile(dir + "/report.html", ReportHtml(FixtureSummary(), "study.csv"));
  // Chromium refuses to start as root with its sandbox on. The profile sits in the scratch folder,
  // so no user's settings change the page, and the width of 900 is the one checked on the
  // screenshot.
  std::string flags = std::string(geteuid() == 0 ? "--no-sandbox " : "") +
                      "--headless --disable-gpu --no-first-run --disable-background-networking "
                      "--disable-component-update --disable-sync --user-data-dir=" + dir + "/profile "
                      "--window-size=900,2400 ";
  std::string page = "file://" + dir + "/report.html";
  // timeout ends a hung browser after 120 seconds with a non-zero status, which the assertions on
  // std::system then report.
  std::string chromium = std::string("timeout 120 ") + kChromium + " " + flags;
  ASSERT_EQ(std::system((chromium + "--dump-dom " + page + " >" + dir + "/dom.html 2>" + dir + "/dom.log").c_str()), 0)
      << ReadWholeFile(dir + "/dom.log");
  ASSERT_EQ(std::system((chromium + "--screenshot=" + dir + "/shot.png " + page + " >" + dir + "/shot.log 2>&1").c_str()),
            0)
      << ReadWholeFile(dir + "/shot.log");

  // The browser built the page with its three plots and their marks: a bar per
  // filled histogram bin, a dot per subject and condition.
  std::string dom = ReadWholeFile(dir + "/dom.html");
  for (const char* id : {"rt-distribution", "accuracy", "subject-means"}) {
    EXPECT_NE(dom.find(std::string("<svg id=\"") + id + "\""), std::string::npos) << id;
  }
  EXPECT_GE(Count(dom, "<rect"), 20u);
  EXPECT_EQ(Count(dom, "<circle"), 8u);
  EXPECT_NE(dom.find("by_condition.csv"), std::string::npos);

  // And painted them: the screenshot is not blank, and both conditions'
  // colours are on it.
  Image shot;
  ASSERT_TRUE(ReadPng(dir + "/shot.png", shot));
  EXPECT_EQ(shot.width, 900);
  size_t inked = 0, blue = 0, red = 0;
  for (size_t p = 0; p + 3 < shot.rgba.size(); p += 4) {
    uint8_t r = shot.rgba[p], g = shot.rgba[p + 1], b = shot.rgba[p + 2];
    if (r < 200 || g < 200 || b < 200) ++inked;
    // Only exact colours count, so the blended pixels at a shape's edges are left out of blue and
    // red, though they may count as inked.
    if (r == 0x44 && g == 0x77 && b == 0xaa) ++blue;
    if (r == 0xee && g == 0x66 && b == 0x77) ++red;
  }
  size_t pixels = shot.rgba.size() / 4;
  // A 900 by 2400 screenshot has 2160000 pixels, so more than 43200 must be inked.
  EXPECT_GT(inked, pixels / 50) << "the page looks blank";
  EXPECT_GT(blue, 2000u) << "condition 1's bars are missing";
  EXPECT_GT(red, 2000u) << "condition 2's bars are missing";
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
