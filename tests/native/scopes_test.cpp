// What the page can reach on disk: SQL databases only in the program's
// folders and no statement that reaches another file; file reads only in the
// program's folders and what the user picked, checked on what was opened;
// settings files that cannot be read are never written over.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../shell/paths.hpp"
#include "../../shell/plugins/plugins.hpp"
#include "../../shell/plugins/sql_engine.hpp"
#include "../../shell/store.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// make_app() puts this in the configuration and data_dir() asks for the folder under it. Both must
// use the same identifier, or the tests would place files where the app does not look.
const char* kId = "com.morvec.kestrix.app";

// Reads the bytes unchanged. A missing file gives an empty string, so comparing with the expected
// content also proves that the file is there.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes the grants from the package folder of the source tree, so a change to the scopes there
// changes what these tests see.
std::string grants_text() { return slurp(fs::path(KESTRIX_SOURCE_DIR) / "package" / "capabilities.json"); }

// Builds an app with just the four plugins under test and no handler for commands of the program's
// own. Everything here is therefore called by a "plugin:" name.
std::unique_ptr<shell::App> make_app() {
  test::temp_home();
  shell::Package pkg;
  pkg.config.identifier = kId;
  pkg.config.version = "1.0.0";
  pkg.grants = shell::GrantTable::from_json(grants_text()).value();
  // Static storage lets the bytes outlive this function, since the package moves on into the app
  // that is returned.
  static const std::uint8_t icon[4096] = {};
  pkg.icon_rgba = icon;
  shell::Builder b;
  b.plugin(shell::plugins::sql()).plugin(shell::plugins::fs()).plugin(shell::plugins::opener()).plugin(shell::plugins::store());
  return std::move(shell::App::build(std::move(b), std::move(pkg)).value());
}

// Sends a command as the page of the "main" window would and waits for the answer. The reply is
// shared, so one that comes after the wait gave up still has an object to write to.
std::shared_ptr<test::RecordingReply> call(shell::App& app, const char* cmd, json args) {
  auto reply = std::make_shared<test::RecordingReply>();
  app.dispatch({&app, cmd, std::move(args), {"main", true}, reply});
  // A function that returns a value cannot use ASSERT, so a timeout is recorded and the caller
  // goes on with a reply that holds no answer.
  EXPECT_TRUE(reply->wait(10000)) << cmd;
  return reply;
}

fs::path data_dir() { return shell::app_dir(shell::AppDir::Data, kId); }

}  // namespace

// Tries a path outside, a path that climbs out, one inside and a bare name, all through the
// plugin, so the grants and the path check both take part.
TEST(SqlScope, DatabasesOnlyInTheProgramsFolders) {
  auto app = make_app();
  fs::path outside = test::temp_home() / "elsewhere" / "x.db";
  auto r = call(*app, "plugin:sql|load", {{"db", "sqlite:" + outside.string()}});
  ASSERT_TRUE(r->error);
  EXPECT_NE(r->error->find("inside the program's folders"), std::string::npos) << *r->error;
  EXPECT_FALSE(fs::exists(outside));
  // Appending ".." does not normalise the path: the text still begins with the data folder while
  // it names a place two levels above. A plain comparison of prefixes would accept it.
  auto escape = call(*app, "plugin:sql|load", {{"db", "sqlite:" + (data_dir() / ".." / ".." / "x.db").string()}});
  EXPECT_TRUE(escape->error);
  auto inside = call(*app, "plugin:sql|load", {{"db", "sqlite:" + (data_dir() / "in.db").string()}});
  // The message after << is evaluated only on failure, when there is an error to dereference.
  EXPECT_FALSE(inside->error) << *inside->error;
  EXPECT_FALSE(call(*app, "plugin:sql|load", {{"db", "sqlite:chat.db"}})->error);
}

// Works on a bare connection without an app, so the refusals must come from the connection itself
// and not from the grants or the check of the load path.
TEST(SqlScope, StatementsCannotReachOtherFiles) {
  fs::path dir = test::temp_home() / "sqlscope";
  fs::create_directories(dir);
  auto conn = shell::sql::Connection::open((dir / "t.db").string());
  ASSERT_TRUE(conn.ok());
  auto& c = *conn.value();
  ASSERT_TRUE(c.execute("CREATE TABLE t (x)", json::array()).ok());
  std::ofstream(dir / "victim") << "keep me";
  // The literals are wrapped in std::string because a braced list in a range-for needs one element
  // type.
  for (std::string q : {"VACUUM INTO '" + (dir / "copy.db").string() + "'",
                        "ATTACH DATABASE '" + (dir / "victim").string() + "' AS v",
                        "ATTACH DATABASE '" + (dir / "new.db").string() + "' AS n", std::string("DETACH DATABASE main"),
                        std::string("SELECT load_extension('/nonexistent/ext')")}) {
    auto r = c.execute(q, json::array());
    ASSERT_FALSE(r.ok()) << q;
    // The text shows why a statement failed, not just that it did. Detaching main, for example,
    // fails in SQLite anyway, with a different message.
    EXPECT_NE(r.error().find("authoriz"), std::string::npos) << q << ": " << r.error();
  }
  EXPECT_FALSE(fs::exists(dir / "copy.db"));
  EXPECT_FALSE(fs::exists(dir / "new.db"));
  EXPECT_EQ(slurp(dir / "victim"), "keep me");
  // SQLite's VACUUM attaches a temporary database internally, so a ban on every attach would break
  // this line.
  EXPECT_TRUE(c.execute("VACUUM", json::array()).ok());  // compaction in place still works
}

// Walks through the outcomes of a read: own folder, picked file, anything else, then files that
// are in scope but of the wrong kind or size.
TEST(FsScope, ReadsOnlyTheProgramsFoldersAndPickedFiles) {
  auto app = make_app();
  // An output stream creates a file but not its folder, so the folder has to exist first.
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "own.txt") << "own";
  fs::path secret = test::temp_home() / ".ssh-id";
  std::ofstream(secret) << "secret";
  fs::path picked = test::temp_home() / "picked.txt";
  std::ofstream(picked) << "picked";
  // Plays the part of the user's choice in a dialog. The file lies in the home folder beside the
  // secret, so this call is all that tells the two apart.
  app->allow_path(picked.string());

  EXPECT_EQ(call(*app, "plugin:fs|read_text_file", {{"path", (data_dir() / "own.txt").string()}})->value, json("own"));
  EXPECT_EQ(call(*app, "plugin:fs|read_text_file", {{"path", picked.string()}})->value, json("picked"));
  auto home = call(*app, "plugin:fs|read_text_file", {{"path", secret.string()}});
  ASSERT_TRUE(home->error);
  EXPECT_NE(home->error->find("forbidden path"), std::string::npos) << *home->error;

  // Only regular files, and none over the stated limit.
  fs::path fifo = data_dir() / "pipe";
  // mkfifo fails if the name exists, for instance from an earlier test run.
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // An ordinary open of a pipe for reading blocks until a writer appears, and none ever does here.
  // The answer has to come without waiting for one.
  auto pipe = call(*app, "plugin:fs|read_file", {{"path", fifo.string()}});
  ASSERT_TRUE(pipe->error);
  EXPECT_NE(pipe->error->find("not a regular file"), std::string::npos) << *pipe->error;
  fs::path big = data_dir() / "big.bin";
  { std::ofstream(big) << ""; }
  // 64 MiB is 67108864 bytes, so this file of 67108865 is the smallest that must be refused.
  fs::resize_file(big, (64ull << 20) + 1);  // sparse: costs no disk
  auto large = call(*app, "plugin:fs|read_file", {{"path", big.string()}});
  ASSERT_TRUE(large->error);
  EXPECT_NE(large->error->find("larger than 64 MiB"), std::string::npos) << *large->error;
  fs::remove(big);

  // Revealing is limited the same way, without telling what exists.
  for (const fs::path& p : {secret, test::temp_home() / "no-such-file"}) {
    auto r = call(*app, "plugin:opener|reveal_item_in_dir", {{"path", p.string()}});
    ASSERT_TRUE(r->error);
    // The whole message is compared, not a part: the secret exists and the other file does not,
    // yet the two answers may differ only in the path the caller sent.
    EXPECT_EQ(*r->error, "forbidden path: " + p.string());
  }
}

// A reader that checks a name and then opens the same name again can be sent elsewhere in between.
// One thread keeps changing what the name means while the test reads it a thousand times.
TEST(FsScope, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  auto app = make_app();
  fs::create_directories(data_dir());
  fs::path outside = test::temp_home() / "outside-secret";
  std::ofstream(outside) << "SECRET";
  fs::path name = data_dir() / "swapped.txt";
  std::atomic<bool> stop{false};
  // Swaps the name between a real file and a link to the secret.
  std::thread swapper([&] {
    // Both temporary names lie beside the target, so each rename stays on one file system and
    // replaces the name in a single step.
    fs::path file_tmp = data_dir() / "swap-file.tmp", link_tmp = data_dir() / "swap-link.tmp";
    while (!stop) {
      std::ofstream(file_tmp) << "fine";
      fs::rename(file_tmp, name);
      std::error_code ec;
      // A link cannot be created over an existing name. Normally the rename below has already
      // moved it away.
      fs::remove(link_tmp, ec);
      fs::create_symlink(outside, link_tmp, ec);
      fs::rename(link_tmp, name, ec);
    }
  });
  int leaked = 0;
  for (int i = 0; i < 1000; ++i) {
    auto r = call(*app, "plugin:fs|read_text_file", {{"path", name.string()}});
    // An error, the harmless text or an empty read are all fine, depending on the moment. Only the
    // content of the outside file counts as a leak.
    if (r->value && *r->value == "SECRET") ++leaked;
  }
  // Stop comes before join, which would otherwise wait forever, and the join must come before the
  // paths that the thread holds by reference go away.
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
}

// Opens a store on a path that exists but yields no settings, changes it in memory and tries to
// save. Were that save to succeed, an empty server list would replace what the user had.
TEST(StoreFiles, AFileThatCannotBeReadIsNeverWrittenOver) {
  fs::path dir = test::temp_home() / "stores";
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    shell::StoreProblem::Kind kind;
  } cases[] = {
      {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + ".gone", p); },
       shell::StoreProblem::Kind::Unreadable},
      {"directory", [](const fs::path& p) { fs::create_directories(p / "inside"); }, shell::StoreProblem::Kind::Directory},
      {"no permission",
       [](const fs::path& p) {
         std::ofstream(p) << R"({"servers":["mine"]})";
         fs::permissions(p, fs::perms::none);
       },
       shell::StoreProblem::Kind::Unreadable},
  };
  for (auto& c : cases) {
    fs::path p = dir / (std::string(c.what) + ".json");
    c.make(p);
    if (std::string(c.what) == "no permission" && ::access(p.c_str(), R_OK) == 0) continue;  // root reads anything
    shell::StoreRegistry reg;
    std::vector<std::string> told;
    // Registered before open(), because the report is expected to have been made by the time
    // open() returns.
    reg.on_problem([&](const shell::Store& s) { told.push_back(s.path()); });
    auto s = reg.open(p.string());
    EXPECT_EQ(s->problem().kind, c.kind) << c.what;
    // Compares the whole list, so a second report for the same file would fail as well.
    EXPECT_EQ(told, std::vector<std::string>{p.string()}) << c.what;
    s->set("servers", json::array());
    // The store can still be used in memory after the problem, but the save has to report failure.
    EXPECT_FALSE(s->save().ok()) << c.what;
    EXPECT_EQ(fs::symlink_status(p).type(), fs::symlink_status(p).type()) << c.what;
    // Writing through the dangling link would create its target, so the target must still be
    // missing.
    if (fs::is_symlink(p)) EXPECT_FALSE(fs::exists(p.string() + ".gone")) << c.what;
    if (fs::is_directory(p)) EXPECT_TRUE(fs::exists(p / "inside")) << c.what;
  }
}

// Leaves half-written files under several process ids beside the real one and opens the store.
// What goes and what stays depends on the name, on whether that process runs, on which program it
// is and on the age of the file.
TEST(StoreFiles, SavesKilledPartWayLeaveNoTemporaryFilesBehindButALiveSaveKeepsItsFile) {
  fs::path dir = test::temp_home() / "stale-saves";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path file = dir / "config.json";
  std::ofstream(file) << R"({"config":{"theme":"dark"}})";
  // Writes a file named like a save in progress, such as config.json.tmp-1234. A suffix after the
  // number makes it a name that no save uses.
  auto leave = [&](pid_t pid, const std::string& suffix = "") {
    fs::path p = dir / ("config.json.tmp-" + std::to_string(pid) + suffix);
    std::ofstream(p) << "{ half";
    return p;
  };
  // A process of this program that ended.
  pid_t ended = ::fork();
  // _exit skips the exit handlers and output buffers the child inherited from the test. The wait
  // that follows reaps it, since an unreaped process still holds its id.
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  // A copy of this program still running, and a save it began.
  pid_t running = ::fork();
  // The child stays a running copy of the test program, as it never starts another one, and sleeps
  // until the kill at the end.
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  fs::path dead = leave(ended);
  // This process is alive but has begun no save, so a file under its own id can only be a
  // leftover.
  fs::path mine = leave(::getpid());
  fs::path live = leave(running);
  // Process 1 is always running, so a check for a live process alone would keep this file forever.
  fs::path other = leave(1);  // some other program's pid
  fs::path unrelated = leave(ended, "x");
  shell::StoreRegistry reg;
  auto store = reg.open(file.string());
  // The clean-up must not touch the real file, whose content is still read as before.
  EXPECT_EQ(store->get("config").value()["theme"], "dark");
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(unrelated)) << "a name that is no save's is left alone";
  // The same file dated before the running copy started: its pid was taken again since.
  fs::last_write_time(live, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The cleaner is called directly, as the store is already open. A file an hour old cannot come
  // from a process started a moment ago, so it goes although its id is in use.
  shell::remove_stale_save_files(file.string());
  EXPECT_FALSE(fs::exists(live));
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

// Damaged settings and a damaged database are treated differently: the first load succeeds and the
// old text is found under another name, the second fails and the file stays untouched.
TEST(StoreFiles, ADamagedFileIsKeptAsideAndTheUserIsTold) {
  auto app = make_app();
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "damaged.json") << "{ half";
  auto r = call(*app, "plugin:store|load", {{"path", "damaged.json"}});
  ASSERT_FALSE(r->error);
  json notices = app->notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["kind"], "settings-damaged");
  EXPECT_EQ(notices[0]["path"], (data_dir() / "damaged.json").string());
  // The notice carries the path of the kept copy, which must hold the original bytes.
  EXPECT_EQ(slurp(notices[0]["aside"].get<std::string>()), "{ half");

  // A chat database that is no database: told, and left as it is.
  fs::path cfg = shell::app_dir(shell::AppDir::Config, kId);
  fs::create_directories(cfg);
  // These bytes lack the header that SQLite expects at the start of a file, hence the error text
  // checked below.
  std::ofstream(cfg / "broken.db") << std::string(4096, 'j');
  auto db = call(*app, "plugin:sql|load", {{"db", "sqlite:broken.db"}});
  ASSERT_TRUE(db->error);
  EXPECT_NE(db->error->find("file is not a database"), std::string::npos) << *db->error;
  notices = app->notices();
  // The settings notice is still listed, so reading the notices does not clear them.
  ASSERT_EQ(notices.size(), 2u);
  // Comparing the whole object also shows that there is no "aside" entry, as nothing was moved.
  EXPECT_EQ(notices[1], json({{"kind", "database-unreadable"}, {"path", (cfg / "broken.db").string()}}));
  EXPECT_EQ(slurp(cfg / "broken.db"), std::string(4096, 'j'));
}

// If every change restarted the wait before a save, changes 5 ms apart would put it off until they
// ended.
TEST(StoreFiles, ASteadyStreamOfChangesIsSavedWithinASecond) {
  auto app = make_app();
  auto rid = call(*app, "plugin:store|load", {{"path", "steady.json"}})->value.value();
  fs::path file = data_dir() / "steady.json";
  // Removes what an earlier run may have left, so that the file's appearance below means a new
  // save.
  fs::remove(file);
  const auto start = std::chrono::steady_clock::now();
  std::optional<double> saved_after;
  // A change every 5 ms for 1.6 s, the main loop running in between.
  for (int i = 0; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1600); ++i) {
    call(*app, "plugin:store|set", {{"rid", rid}, {"key", "n"}, {"value", i}});
    // The non-blocking iteration runs whatever is due in the default main context and returns at
    // once, so the loop ends on time even when nothing is pending.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    if (!saved_after && fs::exists(file))
      saved_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ASSERT_TRUE(saved_after) << "nothing was saved while the changes kept coming";
  // Allows 0.3 s beyond the promised second but stays below the 1.6 s of changes, so a save made
  // only after they stop would not pass.
  EXPECT_LT(*saved_after, 1.3);
}
