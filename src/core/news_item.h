// One news item of the project's web site, as the news API gives it.
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

struct item {
  std::string Title;
  std::string TitleES;
  std::string TitleEN;
  std::string Summary;
  std::string SummaryES;
  std::string SummaryEN;
  std::string Date;   // display text, never parsed
  std::string URL;    // the article, opened by a click on the card
  std::string Image;  // the thumbnail picture (PNG or JPEG)
};

// The title and summary in the language shown ("es" or else English),
// falling back to the item's plain ones.
inline const std::string& titleIn(const item& it, std::string_view language) {
  const std::string& own = language == "es" ? it.TitleES : it.TitleEN;
  return own.empty() ? it.Title : own;
}
inline const std::string& summaryIn(const item& it, std::string_view language) {
  const std::string& own = language == "es" ? it.SummaryES : it.SummaryEN;
  return own.empty() ? it.Summary : own;
}

}  // namespace kestrune
