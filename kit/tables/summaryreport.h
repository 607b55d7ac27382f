// The summary's report: one self-contained HTML page (inline SVG plots and
// the tables, no script, nothing fetched) that any browser shows offline.
#pragma once
#include <string>
#include <vector>

#include "kit/tables/summary.h"

// The whole page. tableName is the input table's name, shown as the source;
// voided lists the sessions that do not count, each with its reason.
std::string ReportHtml(const Summary& summary, const std::string& tableName,
                       const std::vector<std::string>& voided = {});
// Text with &, <, >, " and ' written as character references.
std::string HtmlEscape(const std::string& text);
