#include "message/leftovers.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "bbsdata/shared_file.h"
#include "message/message_file.h"
#include "platform/exit.h"
#include "platform/host_file.h"
#include "platform/host_path.h"

namespace message {

namespace {

// One settling: the run's values, where it says what it did, and the
// letter's path, which an owner record's restore sets anew.
struct Settling {
  const RunValues& values;
  Events& events;
  std::string& letter_path;
};

// An owner record holds one host path; anything longer is no record.
constexpr std::int64_t kOwnerRecordLimit = 8192;

std::string exact_name(const RunValues& values, const std::string& name) { return values.start_dir + "/" + name; }

// Reads an open file whole, to its present end; false (errno set) when the
// host refused.
bool read_all(platform::HostFile& file, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (std::int64_t at = 0;;) {
    long got = file.read_at(buffer, sizeof buffer, at);
    if (got < 0) return false;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (static_cast<std::size_t>(got) < sizeof buffer) return true;
    at += got;
  }
}

// A regular file at one of the exact names, read whole. Anything else
// there (nothing, a directory, a FIFO, a device, a symlink) is absent: it
// is not the program's, and it is neither opened through nor removed.
struct Leftover {
  const char* name = nullptr;
  std::string path;
  bool present = false;
  std::string bytes;
  std::string unreadable;  // why its bytes could not be had
  platform::FileIdentity identity;
};

Leftover look(const RunValues& values, const char* name, std::int64_t limit = kLetterMaxBytes) {
  Leftover leftover{name, exact_name(values, name), false, {}, {}, {}};
  if (platform::entry_kind(leftover.path) != platform::EntryKind::regular) return leftover;
  platform::OpenedFile opened = platform::HostFile::open_entry(leftover.path, false);
  if (!opened.ok()) {
    // Gone, or replaced by a link, since it was looked at: absent.
    if (opened.error_number == ENOENT || opened.error_number == ELOOP) return leftover;
    leftover.present = true;
    leftover.unreadable = platform::error_text(opened.error_number);
    return leftover;
  }
  const platform::HostFile::Facts facts = opened.file.facts();
  if (facts.known && facts.kind != platform::FileKind::regular) return leftover;
  leftover.present = true;
  leftover.identity = facts.identity;
  if (facts.size > limit) {
    leftover.unreadable = "larger than " + std::to_string(limit) + " bytes";
    return leftover;
  }
  if (!read_all(opened.file, leftover.bytes)) leftover.unreadable = platform::error_text(errno);
  return leftover;
}

// The letter as the run names it, read whole, byte for byte (a symlink to a
// regular file is read as readers read it).
struct Letter {
  bool present = false;
  bool symlink = false;
  std::string bytes;
  platform::FileIdentity identity;
  std::string too_large;  // why it was not read: larger than a letter may be
};

Letter look_at_letter(const std::string& path) {
  Letter letter;
  letter.symlink = platform::entry_kind(path) == platform::EntryKind::symlink;
  platform::OpenedFile opened = platform::HostFile::open_input(path);
  if (!opened.ok()) return letter;
  const platform::HostFile::Facts facts = opened.file.facts();
  if (!facts.known || facts.kind != platform::FileKind::regular) return letter;
  if (facts.size > kLetterMaxBytes) {
    letter.too_large = too_large_text(facts.size);
    return letter;
  }
  letter.identity = facts.identity;
  letter.present = read_all(opened.file, letter.bytes);
  return letter;
}

// Whether the letter can be what a posting made of the text it held in
// varo1.$$$: the held text outside its placeholders stands in the letter,
// in order, whatever each placeholder became. A placeholder runs from an @
// to the next @ on its line, or to the line's end when no second @ follows.
bool expanded_from(const std::string& held, const std::string& letter) {
  std::vector<std::string> pieces(1);
  for (std::size_t at = 0; at < held.size();) {
    if (held[at] != '@') {
      pieces.back() += held[at++];
      continue;
    }
    const std::size_t line_end = std::min(held.find('\n', at), held.size() - 1) + 1;
    const std::size_t close = held.find('@', at + 1);
    at = close < line_end ? close + 1 : line_end;
    pieces.emplace_back();
  }
  if (pieces.size() == 1) return letter == held;
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  if (letter.size() < first.size() + last.size() || letter.compare(0, first.size(), first) != 0 ||
      letter.compare(letter.size() - last.size(), last.size(), last) != 0)
    return false;
  const std::size_t end = letter.size() - last.size();
  std::size_t at = first.size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t found = letter.find(pieces[i], at);
    if (found == std::string::npos || found + pieces[i].size() > end) return false;
    at = found + pieces[i].size();
  }
  return true;
}

// Why the first leftover whose bytes could not be had is of no use, if any.
std::string first_unreadable(const std::vector<const Leftover*>& leftovers) {
  for (const Leftover* leftover : leftovers)
    if (!leftover->unreadable.empty())
      return std::string(leftover->name) + " cannot be read (" + leftover->unreadable + ")";
  return {};
}

std::string names_of(const std::vector<const Leftover*>& leftovers) {
  std::string names;
  for (const Leftover* leftover : leftovers) names += (names.empty() ? "" : ", ") + std::string(leftover->name);
  return names;
}

// What the sysop reads on the screen (or standard output) and in the log.
void say(Settling& run, const std::string& text) {
  run.events.leftovers_settled(text);
}

// Removes the leftovers (each by its exact name, as the entry it is) and
// tells what went and what could not.
std::string remove_all(const std::vector<const Leftover*>& leftovers) {
  std::vector<const Leftover*> removed, kept;
  std::string why;
  for (const Leftover* leftover : leftovers) {
    if (platform::remove_entry(leftover->path)) {
      removed.push_back(leftover);
    } else {
      if (why.empty()) why = platform::error_text(errno);
      kept.push_back(leftover);
    }
  }
  std::string text = removed.empty() ? std::string() : "removed " + names_of(removed);
  if (!kept.empty()) text += (text.empty() ? "" : "; ") + ("could not remove " + names_of(kept) + " (" + why + ")");
  return text;
}

// The stop of leftovers that cannot be settled, reported as it is made.
Stop refused_stop(Settling& run, std::string text, std::string diagnostic = {}) {
  Stop stop = Stop::leftovers_proving_nothing(std::move(text), std::move(diagnostic));
  run.events.leftovers_refused(stop.text);
  return stop;
}

// The run stops with every file as it was: which leftovers, why they
// prove nothing, and what the sysop does about it.
Stop refuse(Settling& run, const std::vector<const Leftover*>& leftovers, const std::string& letter,
               const std::string& why) {
  const std::string names = names_of(leftovers);
  return refused_stop(run,
                      names + " left by an interrupted run: " + why + ". Compare with " + letter +
                          ", keep the right text as " + letter + ", then remove " + names,
                      "left by an interrupted run in " + run.values.start_dir + ": " + names + "; nothing was changed");
}

// Writes the text over the letter in place (its inode, links, owner and
// mode stay), under a lock of its bytes, and reads it back. Empty when the
// letter now holds exactly the text; otherwise why not.
std::string write_in_place(const std::string& path, const Letter& letter, const std::string& text) {
  // Never through a symlink: the letter was read through it, but what a
  // link points to is not written on the strength of files beside it.
  platform::OpenedFile opened = platform::HostFile::open_entry(path, true);
  if (!opened.ok()) return platform::error_text(opened.error_number);
  platform::HostFile& file = opened.file;
  const platform::HostFile::Facts facts = file.facts();
  if (!facts.known || facts.kind != platform::FileKind::regular || !facts.identity.same_as(letter.identity))
    return "another file took its name meanwhile";
  const auto locked_length = static_cast<std::int64_t>(std::max(letter.bytes.size(), text.size()) + 1);
  platform::RegionLock lock = bbsdata::lock_with_retries(file, 0, locked_length, platform::detect_lock_kind(file));
  if (!lock.held()) return platform::interrupt_requested() ? "interrupted" : "another process holds a lock on it";
  std::string now;
  if (!read_all(file, now)) return platform::error_text(errno);
  if (now != letter.bytes) return "its bytes changed meanwhile";
  // A signed letter only loses its signature line: nothing is rewritten.
  if (now.compare(0, text.size(), text) != 0) {
    errno = 0;
    if (file.write_at(text.data(), text.size(), 0) != static_cast<long>(text.size())) {
      const int error = errno != 0 ? errno : ENOSPC;
      // The old bytes go back where they stood, so that the next run finds
      // the letter as this one did.
      if (file.write_at(now.data(), now.size(), 0) == static_cast<long>(now.size()))
        static_cast<void>(file.truncate(static_cast<std::int64_t>(now.size())));
      return platform::error_text(error);
    }
  }
  if (!file.truncate(static_cast<std::int64_t>(text.size()))) return platform::error_text(errno);
  std::string back;
  if (!read_all(file, back)) return platform::error_text(errno);
  if (back != text) return "it does not read back as written";
  return {};
}

// The DOS program's leftovers (no owner record).
Stop settle_dos_leftovers(Settling& run) {
  const Leftover backup = look(run.values, kBackupName);
  const Leftover held = look(run.values, kHeldName);
  const Leftover expanded = look(run.values, kExpandedName);
  std::vector<const Leftover*> present;
  for (const Leftover* leftover : {&backup, &held, &expanded})
    if (leftover->present) present.push_back(leftover);
  if (present.empty()) return Stop::go_on();  // the usual case

  const std::string& letter_path = run.letter_path;
  if (std::string unreadable = first_unreadable(present); !unreadable.empty())
    return refuse(run, present, letter_path, unreadable);
  if (!backup.present)
    return refuse(run, present, letter_path, std::string("no ") + kBackupName + " shows which text is the user's");
  // varofile.tmp is a copy of the user's text; the letter and varo1.$$$
  // hold it with the signature line, or without one in a conference that
  // adds none. varofile.pre is a partial expansion: it goes once the text
  // is safe.
  const std::string& text = backup.bytes;
  const std::string signed_text = text + kDosSignatureLine;
  // varo1.$$$ proves the text as well as a signed letter does: it is the
  // text a posting worked from, signed or (in a conference without
  // signature) not.
  const bool held_proves = held.present && (held.bytes == signed_text || held.bytes == text);
  const Letter letter = look_at_letter(letter_path);
  if (!letter.too_large.empty())
    return refuse(run, present, letter_path, "the letter cannot be compared with them (" + letter.too_large + ")");
  if (!letter.present) {
    // Killed between a posting's renames, the letter's own file is
    // varo1.$$$; but nothing shows that the letter this run names is the
    // one that was posted (a run that names another, new letter would post
    // that one's text under its name): the sysop says which it is.
    if (held_proves)
      return refuse(run, present, letter_path,
                    std::string(kHeldName) + " holds the text of a letter whose posting was cut off between its " +
                        "renames, but nothing shows that it is " + letter_path + ", which is not there");
    return refuse(run, present, letter_path, "there is no letter " + letter_path + " to compare them with");
  }
  if (held.present && held.bytes != text && held.bytes != signed_text)
    return refuse(run, present, letter_path,
                  std::string(kHeldName) + " is no copy of " + kBackupName + ", with or without the signature line");
  if (letter.bytes == text) {
    say(run, letter_path + " holds the text an interrupted run left copies of; " + remove_all(present));
    return Stop::go_on();
  }
  if (letter.bytes != signed_text && !held_proves)
    return refuse(run, present, letter_path,
                  std::string(kBackupName) + " is neither the letter nor " + kHeldName + " without the signature line");
  // A letter that is not the signed text is a posting's expansion of
  // varo1.$$$, or a new text that may be its only copy.
  if (letter.bytes != signed_text && !expanded_from(held.bytes, letter.bytes))
    return refuse(run, present, letter_path, std::string("the letter is no expansion of ") + kHeldName);
  if (letter.symlink)
    return refuse(run, present, letter_path, "the letter is a symlink, which is not written through");
  if (std::string failed = write_in_place(letter_path, letter, text); !failed.empty())
    return refused_stop(run, "Unable to write " + letter_path + " (" + failed + "): " + kBackupName +
                                 " still holds its text, the next run tries again");
  say(run, "Restored " + letter_path + " from " + kBackupName + ", left changed by an interrupted run; " +
               remove_all(present));
  return Stop::go_on();
}

// The directory part and the name of a host path, when it names an entry
// directly in the start directory (a '..' or a symlinked directory that
// leads elsewhere does not).
std::optional<std::string> name_in_start_dir(const RunValues& values, std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string directory = slash == 0 ? "/" : path.substr(0, slash);
  if (!platform::identity_of(directory).same_as(platform::identity_of(values.start_dir))) return std::nullopt;
  return name;
}

// Whether the owner record's path is this run's letter, in the start
// directory: the entry it names is the letter's own regular file, or,
// when the older build had renamed it away, the name the command line
// gives the letter there. The entry's host path when it is.
std::optional<std::string> owners_entry(const RunValues& values, const std::string& record) {
  std::optional<std::string> name = name_in_start_dir(values, record);
  if (!name) return std::nullopt;
  const std::string entry = exact_name(values, *name);
  switch (platform::entry_kind(entry)) {
    case platform::EntryKind::regular: {
      platform::OpenedFile opened = platform::HostFile::open_entry(entry, false);
      if (!opened.ok()) return std::nullopt;
      const platform::FileIdentity letter = platform::identity_of(values.message_file_path);
      if (!opened.file.facts().identity.same_as(letter)) return std::nullopt;
      return entry;
    }
    case platform::EntryKind::missing: {
      const std::string& given = values.message_file_arg;
      if (name_in_start_dir(values, platform::is_absolute_path(given) ? given : values.start_dir + "/" + given) != name) return std::nullopt;
      return entry;
    }
    default:
      return std::nullopt;  // a symlink, directory or device is not replaced
  }
}

// What an earlier build of this program left: its owner record names the
// letter it had changed, whose text is in varofile.tmp.
Stop settle_owner_record(Settling& run, const Leftover& owner) {
  std::string record = owner.bytes;
  while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
  std::optional<std::string> entry =
      owner.unreadable.empty() ? owners_entry(run.values, record) : std::optional<std::string>();
  if (!entry) {
    const std::string named = owner.unreadable.empty() ? (record.empty() ? "no file" : record)
                                                       : "what cannot be read (" + owner.unreadable + ")";
    say(run, std::string(kOwnerName) + " names " + named + ", not this run's letter: the files an interrupted run" +
                 " left stay as they are");
    return Stop::go_on();
  }
  const Leftover backup = look(run.values, kBackupName);
  const Leftover held = look(run.values, kHeldName);
  const Leftover expanded = look(run.values, kExpandedName);
  std::vector<const Leftover*> present{&owner};
  for (const Leftover* leftover : {&backup, &held, &expanded})
    if (leftover->present) present.push_back(leftover);
  if (std::string unreadable = first_unreadable(present); !unreadable.empty())
    return refuse(run, present, *entry, unreadable);
  // The letter's text: the backup when there is one, otherwise the letter,
  // put back already by the run that left the record.
  const Letter as_named = look_at_letter(*entry);
  if (!as_named.too_large.empty())
    return refuse(run, present, *entry, "the letter cannot be compared with them (" + as_named.too_large + ")");
  const std::string text = backup.present ? backup.bytes : as_named.bytes;
  if (held.present && held.bytes != text && held.bytes != text + kDosSignatureLine)
    return refuse(run, present, *entry,
                  std::string(kHeldName) + " is no copy of the letter's text, with or without the signature line");
  std::vector<const Leftover*> removable;
  for (const Leftover* leftover : present)
    if (leftover != &backup) removable.push_back(leftover);
  if (!backup.present) {
    say(run, *entry + " was put back by an interrupted run; " + remove_all(removable));
    return Stop::go_on();
  }
  // The letter is the text, signed or not, or a posting's expansion of
  // varo1.$$$; any other is a new text that may be its only copy.
  // (Only a file at the entry's exact name: where nothing stands there, a
  // case variant the letter's look finds is another file.)
  if (platform::entry_kind(*entry) == platform::EntryKind::regular && as_named.present && as_named.bytes != text &&
      as_named.bytes != text + kDosSignatureLine && !(held.present && expanded_from(held.bytes, as_named.bytes)))
    return refuse(run, present, *entry,
                  std::string("the letter is neither ") + kBackupName + " nor an expansion of " + kHeldName);
  // The older build's own restore: the backup takes the letter's name.
  if (!platform::rename_entry(backup.path, *entry)) {
    const std::string why = platform::error_text(errno);
    return refused_stop(run, "Unable to put back " + *entry + " from " + kBackupName + " (" + why + "): " +
                                 kBackupName + " keeps its text");
  }
  say(run, "Restored " + *entry + " left changed by an interrupted run; " + remove_all(removable));
  // The name as the command line spells it is back, and wins over a case
  // variant found before.
  if (!run.values.message_file_arg.empty()) run.letter_path = message_path_for(run.values, run.values.message_file_arg);
  return Stop::go_on();
}

}  // namespace

Stop settle_leftovers(const RunValues& values, Events& events, std::string& letter_path) {
  Settling run{values, events, letter_path};
  // A letter that bears one of the names (or is a link to a file there) is
  // the user's, not a leftover: then nothing here is touched.
  std::optional<platform::FileIdentity> letter;
  for (const char* name : {kBackupName, kHeldName, kExpandedName, kOwnerName}) {
    const std::string path = exact_name(run.values, name);
    if (platform::entry_kind(path) == platform::EntryKind::missing) continue;
    if (!letter) letter = platform::identity_of(run.letter_path);
    if (platform::identity_of(path).same_as(*letter)) return Stop::go_on();
  }
  // The usual case: no interrupted run left anything here.
  if (!letter) return Stop::go_on();
  const Leftover owner = look(run.values, kOwnerName, kOwnerRecordLimit);
  return owner.present ? settle_owner_record(run, owner) : settle_dos_leftovers(run);
}

}  // namespace message
