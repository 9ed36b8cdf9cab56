/*
 * Builds the names of a conference's message files, zero-padding its number to four digits and
 * never cutting a longer one.
 */
#include "bbsdata/file_names.h"

#include <cstdio>

namespace bbsdata {

std::string conference_text_name(int conference, const std::string& extension) {
  char number[16];
  std::snprintf(number, sizeof number, "%04d", conference);
  return std::string("MWORK\\M") + number + "." + extension;
}

std::string header_file_name(int conference) { return conference_text_name(conference, "HDR"); }

}  // namespace bbsdata
