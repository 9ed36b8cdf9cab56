// The statuses varo ends with, each telling a caller what became of the
// messages. A wrapper may retry on kFileFailed and kRefused (the stderr line
// "posted K of N" says how far a failed run got); never on kReportIncomplete,
// whose postings are all made.
#pragma once

namespace run {

// Everything the request chose was posted (or it legitimately chose nobody:
// a level nobody has, no birthday today, an empty list).
inline constexpr int kStatusPosted = 0;
// A BBS file could not be opened, read or written: nothing or part posted.
inline constexpr int kStatusFileFailed = 1;
// A /T= name that is no user's: nothing posted.
inline constexpr int kStatusNameNotFound = 2;
// Everything posted, but the log or standard output lost part of the report.
inline constexpr int kStatusReportIncomplete = 3;
// The request or VARO.CFG was refused, or the run was interrupted: nothing
// posted, or part when interrupted while posting.
inline constexpr int kStatusRefused = 255;

}  // namespace run
