// The From, To and Subject forms as the parser turns them into the sender,
// the subject and the recipient request; the forms it refuses; and the
// broadcast list read from its file.
#include "recipients/command_line.h"

#include <gtest/gtest.h>

#include "program_fixture.h"
#include "run/errors.h"
#include "run/config.h"

namespace {

using ::testing::ExitedWithCode;
using program_fixture::stdout_to_stderr;
using recipients::DateForm;
using recipients::SendingMode;
using testing_support::read_file;
using testing_support::write_file;

class CommandLine : public program_fixture::ProgramTest {
 protected:
  // The request is replaced on each call because the list reader appends to broadcast_names, and
  // names from an earlier parse would pile up. A parse that stops ends the process here, so a
  // refused form has to be run inside EXPECT_EXIT or handed to the parser directly.
  void parse(const std::string& to, const std::string& from = "/F=The_Sysop", const std::string& subject = "/S=News") {
    request = recipients::RecipientRequest{};
    ctx.setup.values.from_arg = from;
    ctx.setup.values.to_arg = to;
    ctx.setup.values.subject_arg = subject;
    program_fixture::end_if_stopped(ctx, recipients::parse_recipient_forms(ctx.setup, ctx.out, request));
  }
};

TEST_F(CommandLine, RecipientForms) {
  // The second character picks the form and the value starts after the first '=', so -TO=aLl reads
  // like /T=ALL. A plain name is upper-cased with blanks for underscores, while @ and # values
  // stay as typed. A level is read as a leading number, so " -5x" gives -5, and is narrowed to 16
  // bits: 70000 - 65536 = 4464. A # without digits gives user 0 instead of a refusal.
  struct Case {
    const char* to;
    SendingMode mode;
    std::string target_name = "";
    bool new_user = false;
    std::int32_t user_number = 0;
    std::int16_t level = 0;
    DateForm date_form = DateForm::BIRTHDAY;
  } cases[] = {
      {"/T=ALL", SendingMode::ALL, "ALL"},
      {"/T=all", SendingMode::ALL, "ALL"},
      {"-TO=aLl", SendingMode::ALL, "ALL"},
      {"/T=ALL_USERS", SendingMode::TO, "ALL USERS"},
      {"/T=John_Smith", SendingMode::TO, "JOHN SMITH"},
      {"/T=", SendingMode::TO, ""},
      {"/T=@USER", SendingMode::NEW_CURRENT, "@USER", false},
      {"/T=@U", SendingMode::NEW_CURRENT, "@U", false},
      {"/T=@Uxyz", SendingMode::NEW_CURRENT, "@Uxyz", false},
      {"/T=@NEW", SendingMode::NEW_CURRENT, "@NEW", true},
      {"/T=@N", SendingMode::NEW_CURRENT, "@N", true},
      {"/T=#12", SendingMode::NUMERO, "#12", false, 12},
      {"/T=#", SendingMode::NUMERO, "#", false, 0},
      {"/T=#x", SendingMode::NUMERO, "#x", false, 0},
      {"/L=50", SendingMode::LEVEL, "", false, 0, 50},
      {"/L= -5x", SendingMode::LEVEL, "", false, 0, -5},
      {"/L=70000", SendingMode::LEVEL, "", false, 0, 4464},
      {"/D=USER", SendingMode::DATE, "", false, 0, 0, DateForm::BIRTHDAY},
      {"/D=WEEK", SendingMode::DATE, "", false, 0, 0, DateForm::WEEK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    parse(c.to);
    const recipients::RecipientRequest& r = request;
    EXPECT_EQ(r.sending_mode, c.mode);
    EXPECT_EQ(r.target_name, c.target_name);
    // The flag tells the two @ forms apart, so it is compared for that mode alone; date_form is
    // treated the same way below.
    if (c.mode == SendingMode::NEW_CURRENT) {
      EXPECT_EQ(r.new_user_variant, c.new_user);
    }
    EXPECT_EQ(r.target_user_number, c.user_number);
    EXPECT_EQ(r.match_level, c.level);
    if (c.mode == SendingMode::DATE) {
      EXPECT_EQ(r.date_form, c.date_form);
    }
    EXPECT_EQ(r.sender_name, "The Sysop");
    EXPECT_EQ(r.subject_text, "News");
  }
}

// The forms that would choose no mode stop the parse, with a line that
// names the form and the forms there are.
TEST_F(CommandLine, FormsThatChooseNobodyStopTheParse) {
  // Letter case counts here, unlike in ALL: @new and user are refused. The @ forms go by their
  // first letter, but a /D= value must match whole, so USERS fails. " +x" has a sign and no digit,
  // hence no level.
  for (const char* to : {"/T=@new", "/T=@", "/T=@x", "/L=abc", "/L=", "/L= +x", "/D=user", "/D=USERS", "/D="}) {
    SCOPED_TRACE(to);
    request = recipients::RecipientRequest{};
    ctx.setup.values.from_arg = "/F=The_Sysop";
    ctx.setup.values.to_arg = to;
    ctx.setup.values.subject_arg = "/S=News";
    // The parser is called directly because the fixture's parse would end the process before the
    // outcome could be examined.
    run::Outcome parsed = run::Outcome::of(recipients::parse_recipient_forms(ctx.setup, ctx.out, request));
    EXPECT_EQ(parsed.kind, run::Outcome::Kind::plain_text);
    EXPECT_EQ(parsed.diagnostic, "the To form " + std::string(to) + " chooses no recipient; the To forms are "
                                 "/T=Fname_Lname, /T=ALL, /T=@NEW, /T=@USER, /T=#xxx, /L=xxx (a number), /B=<File>, "
                                 "/D=USER and /D=WEEK");
    // The mode is stored after the row's own parse has succeeded, so a refused form leaves the
    // request at none.
    EXPECT_EQ(request.sending_mode, SendingMode::none);
  }
}

TEST_F(CommandLine, SenderAndSubjectTakeTheTextAfterTheFirstEquals) {
  parse("/T=ALL", "/F=John_Smith", "/S=Hello_World");
  EXPECT_EQ(request.sender_name, "John Smith");
  EXPECT_EQ(request.subject_text, "Hello World");
  // The cut is at the first '=', so later ones belong to the text: -FROM=a=b_C leaves a=b_C, then
  // the underscore becomes a blank.
  parse("/T=ALL", "-FROM=a=b_C", "/SUBJ=x=y");
  EXPECT_EQ(request.sender_name, "a=b C");
  EXPECT_EQ(request.subject_text, "x=y");
  // Sixty characters is the longest sender accepted. The subject follows another rule: 50
  // characters are cut to 40 without stopping the run.
  parse("/T=ALL", "/F=" + std::string(60, 'f'), "/S=" + std::string(50, 's'));
  EXPECT_EQ(request.sender_name, std::string(60, 'f'));
  EXPECT_EQ(request.subject_text, std::string(40, 's'));
}

TEST_F(CommandLine, ToFormsWithoutARecognisedSecondCharacterGetTheUsageScreen) {
  // Form letters are upper case, so t and b match no row; "T" and the empty argument have no
  // second character at all.
  for (const char* to : {"/t=ALL", "/b=list.txt", "T", "", "/X=ALL"}) {
    SCOPED_TRACE(to);
    // EXPECT_EXIT matches standard error, so standard output is sent there too; the pattern then
    // also fixes the order, cause first and usage screen after.
    EXPECT_EXIT(
        {
          platform::set_stdout_sink(stdout_to_stderr);
          parse(to);
        },
        ExitedWithCode(255),
        "^[a-z_-]*: the To form [^\n]* is not one VARO takes; the To forms are /T=Fname_Lname, [^\n]*\n"
        "\nVARO Error !!\nVersion : v2.00b3\n\nUsage is : VARO ");
  }
}

TEST_F(CommandLine, BroadcastNamesAreKeptExactlyAsReadLineByLine) {
  // The 85 n's are read as pieces of 79 and 6; the first is cut to 60, so 19 characters are lost
  // and the other 6 become a name of their own. Underscores, trailing blanks and the empty line
  // are kept, and 0x1A ends the text. The literal is split after \x1A because the a and f of
  // "after" would otherwise be read as more hex digits.
  write_file(dir / "NAMES.LST", "John_Smith\r\nAnn Lee  \r\n\r\n" + std::string(85, 'n') + "\r\nlast\x1A" "after");
  parse("/B=names.lst");
  EXPECT_EQ(request.sending_mode, SendingMode::BROAD);
  EXPECT_EQ(request.broadcast_path, "names.lst");
  const std::vector<std::string> expected{"John_Smith", "Ann Lee  ", "", std::string(60, 'n'), "nnnnnn", "last"};
  EXPECT_EQ(request.broadcast_names, expected)
      << "79 characters a piece, each piece cut to a name field";

  write_file(dir / "EMPTY.LST", "");
  // An empty list is accepted: the mode is set and there is simply nobody in it.
  parse("/B=empty.lst");
  EXPECT_EQ(request.sending_mode, SendingMode::BROAD);
  EXPECT_TRUE(request.broadcast_names.empty());
}

TEST_F(CommandLine, AListOf1000NamesIsTakenAndOneMoreIsRefused) {
  std::string names;
  // The limit is tested before a name is added, so the 1000th still fits. The line break after it
  // starts no further name, since reading stops at the end of the text.
  for (int i = 1; i <= 1000; ++i) names += "User " + std::to_string(i) + "\r\n";
  write_file(dir / "FULL.LST", names);
  parse("/B=full.lst");
  ASSERT_EQ(request.broadcast_names.size(), 1000u);
  EXPECT_EQ(request.broadcast_names.back(), "User 1000");

  write_file(dir / "OVER.LST", names + "User 1001\r\n");
  EXPECT_EXIT(
      {
        platform::set_stdout_sink(stdout_to_stderr);
        parse("/B=over.lst");
      },
      ExitedWithCode(255),
      ::testing::Eq("varo: the list " + dir / "OVER.LST" +
                    " has more than 1000 names (line 1001 is one too many): nothing was posted\n"
                    "Error !\nMore than 1000 names in Broad File : over.lst\n\n"));
}

TEST_F(CommandLine, AMissingBroadcastListStopsTheRunAndIsLogged) {
  // The exit happens in a child process, whose changes in memory are lost to this one; the log on
  // disk is what remains to be checked afterwards.
  write_file(dir / "varo.log", "");
  ctx.log.enabled = true;
  ctx.setup.settings.log_path = dir.path() + "\\varo.log";
  EXPECT_EXIT(
      {
        platform::set_stdout_sink(stdout_to_stderr);
        parse("/B=nolist.txt");
      },
      ExitedWithCode(255),
      ::testing::Eq("varo: cannot open the list " + dir / "nolist.txt" +
                    ": No such file or directory\nError !\nCan't Open Broad File : nolist.txt\n\n"));
  // The cause comes first and gives the host's path, while the entry after it repeats the list
  // name as typed.
  EXPECT_EQ(read_file(dir / "varo.log"), "Warning : cannot open the list " + dir / "nolist.txt" +
                                             ": No such file or directory\r\n"
                                             "\r\nUnable to open: BROAD LIST FILE >> nolist.txt \r\n"
                                             "                         -------------------\r\n");
}

}  // namespace
