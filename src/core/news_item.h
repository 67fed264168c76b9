// One news item of the project's web site, as the news API gives it.
#pragma once

#include <string>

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

}  // namespace kestrune
