// The mailing's journal, varo.jnl in the start directory: what a mailing
// has posted so far, so that the same command run again after the run was
// cut off (killed, a BBS file that failed, a lock never freed) finishes the
// mailing instead of posting it twice.
//
// Made before the first posting; the mailing's key (the board, the
// conference, a hash of the letter, the arguments) goes in one write with
// the line of the first posting's header, then one line as each later
// posting's header is written (its ordinal in the mailing, the message
// number, the recipient) and one as each of its three counters is raised.
// A journal cut off before its first posting is empty, and names nothing.
// A run that finds the journal of its own key resumes: a recipient whose
// posting the journal names and the message base holds whole is skipped,
// or given the counters still missing. Removed once the mailing is
// finished. Every line ends with a check of its bytes; a journal that does
// not read back whole is never trusted.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "message/message_file.h"
#include "platform/host_file.h"
#include "posting/message_base.h"
#include "posting/post_message.h"
#include "recipients/sending_modes.h"
#include "run/run_context.h"

namespace run {

using message::kJournalName;

// What names one mailing.
struct JournalKey {
  std::string board;  // the board's directory, resolved
  int conference = 0;
  std::string letter;  // a hash of the letter as posted before the placeholders, and its length
  std::vector<std::string> arguments;
  bool operator==(const JournalKey&) const = default;
};
// The key of the run's mailing of the letter as prepared (signed, before the
// placeholders).
JournalKey journal_key(const RunContext& run, const message::PreparedText& letter);
// The mailing's arguments as a sysop typed them, control bytes as caret pairs.
std::string mailing_text(const JournalKey& key);
// The journal of the run's start directory.
std::string journal_path(const message::RunValues& values);

// One posting the journal names.
struct JournalPosting {
  std::int32_t ordinal = 0, number = 0;
  std::string recipient;
  bool sender = false, waiting = false, system = false;  // the counters raised
};

// A journal as read.
struct JournalFile {
  enum class State { absent, sound, damaged, unreadable };
  State state = State::absent;
  std::string problem;  // damaged or unreadable: why
  JournalKey key;
  std::vector<JournalPosting> postings;
};
JournalFile read_journal(const std::string& path);

// What a run makes of the journal it finds before its first posting.
struct JournalStart {
  // Said on standard error and in the log: a journal set aside, or none kept.
  std::vector<std::string> warnings;
  bool resumed = false;
  std::int32_t already_posted = 0;  // resumed: the postings the journal names
};

// The text of a resumed run: "Resuming: 12 of 22 already posted"; total is
// empty when the selection's size is known only once every user is read.
std::string resuming_text(std::int32_t already_posted, const std::string& total);

class Journal {
 public:
  // Reads the journal at path: with the run's key it is resumed; any other
  // is set aside (said in the warnings) and replaced by a new one. A
  // journal that cannot be written is said too, and the run posts without.
  JournalStart open(const std::string& path, const JournalKey& key);
  bool kept() const { return file_.is_open(); }

  // The earlier posting to the recipient that the base holds whole, taken
  // for this posting (each once, in the journal's order); nullptr when
  // there is none. An earlier posting the base does not hold is never
  // taken again.
  bbsdata::FileResult<JournalPosting*> earlier_posting(const std::string& recipient, posting::MessageBase& base,
                                                       int conference);
  // This run's postings: the ordinal of the next, its header, its counters.
  std::int32_t next_ordinal() { return ++last_ordinal_; }
  void posted(std::int32_t ordinal, std::int32_t number, const std::string& recipient);
  void raised(std::int32_t ordinal, posting::Counter counter);

  // The mailing is finished: the journal goes. Empty, or the warning that
  // it could not be removed.
  std::string finish();
  // Where a journal that could not take a line is said (it is withdrawn
  // then, so that no later run trusts it).
  std::function<void(const std::string& warning)> lost;
  // Told of the journal file this run creates, when set.
  std::function<void(platform::HostFile& file, const std::string& path)> made;

 private:
  void begin(const JournalKey& key);
  void write_line(const std::string& content);
  void withdraw(int error);

  platform::HostFile file_;
  std::string path_;
  std::int64_t end_ = 0;
  std::string head_;  // the key, until the first posting's line takes it
  std::vector<JournalPosting> earlier_;
  // The earlier postings not taken yet, by upper-cased recipient, each
  // name's in the journal's order.
  std::unordered_map<std::string, std::deque<std::size_t>> untaken_;
  std::int32_t last_ordinal_ = 0;
};

// The poster the sending mode is given: each posting is skipped, completed
// or posted as the journal says, and journalled as it goes.
recipients::Poster journalled_poster(RunContext& run, Journal& journal, posting::MessageBase& base);

}  // namespace run
