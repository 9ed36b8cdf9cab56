// Names of the BBS files relative to TRIBBS_PATH, as the BBS spells them.
#pragma once
#include <string>

namespace bbsdata {

inline constexpr const char* kSystemFileName = "SYSDAT1.DAT";
inline constexpr const char* kConferenceFileName = "MWORK\\MCONF.DAT";
inline constexpr const char* kFileAreaFileName = "MWORK\\FAREA.DAT";
inline constexpr const char* kUserFileName = "MWORK\\USERS.DAT";
inline constexpr const char* kUserConferenceFileName = "MWORK\\USERS.SPM";
inline constexpr const char* kSpfFileName = "MWORK\\USERS.SPF";
inline constexpr const char* kUserIndexFileName = "MWORK\\USERS.IDX";
inline constexpr const char* kAliasIndexFileName = "MWORK\\ALIAS.IDX";
inline constexpr const char* kWhosOnFileName = "MWORK\\WHOSON.DAT";

// "MWORK\M%04d.HDR" and "MWORK\M%04d.<extension>".
std::string header_file_name(int conference);
std::string conference_text_name(int conference, const std::string& extension);

}  // namespace bbsdata
