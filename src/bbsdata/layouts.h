// Record layouts of the TriBBS data files that VARO reads or writes. Every
// byte not named here is carried over unchanged when a record is rewritten.
#pragma once
#include <cstddef>

namespace bbsdata {

// SYSDAT1.DAT, record 1.
namespace system_record {
inline constexpr std::size_t kSize = 4096;
inline constexpr std::size_t kBoardName = 81, kBoardNameWidth = 41;
inline constexpr std::size_t kBbsStartDate = 1418, kDateWidth = 9;
inline constexpr std::size_t kTotalNodes = 1427;         // 16-bit
inline constexpr std::size_t kSystemCallsToday = 1429;   // 16-bit
inline constexpr std::size_t kMessagesToday = 1431;      // 16-bit
inline constexpr std::size_t kUploadsToday = 1433;       // 16-bit
inline constexpr std::size_t kDownloadsToday = 1435;     // 16-bit
inline constexpr std::size_t kSystemCalls = 1457;        // 32-bit
inline constexpr std::size_t kSystemFlags = 1461, kSystemFlagsWidth = 10;
inline constexpr int kSystemFlagsKept = 19;              // bits 0..18 kept
inline constexpr std::size_t kReservedFrom = 1471;       // to the end, zeroed
}  // namespace system_record

// MWORK\USERS.DAT, record n is user n.
namespace user_record {
inline constexpr std::size_t kSize = 1024;
inline constexpr std::size_t kUserName = 0, kUserNameWidth = 61;
inline constexpr std::size_t kAlias = 61, kAliasWidth = 159;
inline constexpr std::size_t kCity = 220, kCityWidth = 104;
inline constexpr std::size_t kPhone = 324, kPhoneWidth = 31;
inline constexpr std::size_t kBirthDate = 355, kDateWidth = 9;
inline constexpr std::size_t kOriginalDate = 364;
inline constexpr std::size_t kLastFileCheck = 373;
inline constexpr std::size_t kSubscriptionDate = 382;
inline constexpr std::size_t kLastOn = 391, kLastOnWidth = 17;
inline constexpr std::size_t kSecurityLevel = 408;   // 16-bit
inline constexpr std::size_t kCalls = 410;           // 16-bit
inline constexpr std::size_t kTimeLeft = 412;        // 16-bit
inline constexpr std::size_t kCallsToday = 420;      // 16-bit
inline constexpr std::size_t kUploads = 432;         // 32-bit
inline constexpr std::size_t kDownloads = 436;       // 32-bit
inline constexpr std::size_t kKUploaded = 440;       // 32-bit
inline constexpr std::size_t kKDownloaded = 444;     // 32-bit
inline constexpr std::size_t kMessagesPosted = 448;  // 32-bit
inline constexpr std::size_t kUserFlags = 458, kUserFlagsWidth = 10;
inline constexpr int kUserFlagsKept = 10;            // bits 0..9 kept
inline constexpr std::size_t kReservedFrom = 468;    // to the end, zeroed
}  // namespace user_record

// MWORK\USERS.SPM: user u in conference c is record (u - 1) * conferences + c.
namespace user_conference_record {
inline constexpr std::size_t kSize = 13;
inline constexpr std::size_t kMessagesWaiting = 8;  // 16-bit
inline constexpr std::size_t kSpmFlags = 12, kSpmFlagsWidth = 1;
inline constexpr int kSpmFlagsKept = 2;             // bits 0..1 kept
}  // namespace user_conference_record

// MWORK\WHOSON.DAT, record n is node n.
namespace whoson_record {
inline constexpr std::size_t kSize = 4096;
inline constexpr std::size_t kNodeUserName = 0, kNodeUserNameWidth = 61;
}  // namespace whoson_record

// MWORK\FAREA.DAT, only counted.
namespace file_area_record {
inline constexpr std::size_t kSize = 4096;
}

// MWORK\USERS.IDX and MWORK\ALIAS.IDX: slot k (1..65521) at (k - 1) * 65.
namespace index_entry {
inline constexpr std::size_t kSize = 65;
inline constexpr std::size_t kIndexName = 0, kIndexNameWidth = 61;
inline constexpr std::size_t kUserNumber = 61;  // 32-bit
inline constexpr long kSlotCount = 65521;
}  // namespace index_entry

// MWORK\MCONF.DAT, record n is conference n.
namespace conference_record {
inline constexpr std::size_t kSize = 1024;
// The BBS's conference data begins with the name it shows (read for the
// run's summary only; written back unchanged).
inline constexpr std::size_t kName = 0, kNameWidth = 41;
inline constexpr std::size_t kMessageCounter = 47;  // 32-bit
inline constexpr std::size_t kConferenceFlags = 53, kConferenceFlagsWidth = 10;
inline constexpr int kConferenceFlagsKept = 8;      // bits 0..7 kept
inline constexpr std::size_t kReservedFrom = 63;    // to the end, zeroed
}  // namespace conference_record

// MWORK\M%04d.HDR, header k is record k.
namespace message_header {
inline constexpr std::size_t kSize = 1024;
inline constexpr std::size_t kFromName = 0, kNameWidth = 61;
inline constexpr std::size_t kToName = 61;
inline constexpr std::size_t kSubject = 122, kSubjectWidth = 61;
inline constexpr std::size_t kAuxText = 183, kAuxTextWidth = 81;
inline constexpr std::size_t kDateTime = 264, kDateTimeWidth = 15;
inline constexpr std::size_t kReserved1 = 279, kReserved1Width = 16;
inline constexpr std::size_t kTextOffset = 295;     // 32-bit
inline constexpr std::size_t kTextLength = 299;     // 32-bit
inline constexpr std::size_t kMessageNumber = 303;  // 32-bit
inline constexpr std::size_t kReserved2 = 307;      // 32-bit
inline constexpr std::size_t kFromHash = 311;       // 32-bit
inline constexpr std::size_t kToHash = 315;         // 32-bit
inline constexpr std::size_t kHeaderFlags = 319, kHeaderFlagsWidth = 10;
inline constexpr int kFlagFromConference = 0;
inline constexpr int kFlagPrivate = 2;
inline constexpr int kHeaderFlagsKept = 7;          // bits 7..79 cleared
inline constexpr std::size_t kReservedFrom = 329;   // to the end, zeroed
}  // namespace message_header

// The message text file holds lines of at most this many characters.
inline constexpr std::size_t kStoredLineLength = 72;
inline constexpr int kMaxStoredLines = 193;

}  // namespace bbsdata
