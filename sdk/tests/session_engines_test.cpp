// The stand-in's engines of the session services without media: the print spool, collaborators
// joining and leaving, the notification store's Clear All, token refresh on the fake clock and
// scripted statistics.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tests/support/completion.hpp"
#include "tests/support/files.hpp"
#include "tests/support/main_loop.hpp"
#include "tests/support/notify_counter.hpp"
#include "tests/support/standin.hpp"
#include "tests/support/temp_folder.hpp"

namespace {
namespace session_engines_test {

using corvanes::testing::Completion;
using corvanes::testing::drain;
using corvanes::testing::NotifyCounter;
using corvanes::testing::run_until;
using corvanes::testing::TempFolder;
using corvanes::testing::write_file;
using vyx_test::entries;
using vyx_test::Error;
using vyx_test::read_file;

// ---- Print spool -------------------------------------------------------------------------------

struct Printed {
  // One entry for each emission, in the order received. A document announced without a name is
  // kept as nullopt, so a test can tell it from one whose name is an empty string.
  std::vector<std::optional<std::string>> names;
  // Connected with this struct as the user data. The name is copied into the list, so nothing here
  // depends on how long the signal's own string lives.
  static void callback(VyxPrinter *, const char *name, gpointer data) {
    static_cast<Printed *>(data)->names.push_back(name ? std::optional<std::string>(name)
                                                       : std::nullopt);
  }
};

// Collects the (done, total) byte pairs of one retrieval in the order they arrive. It is handed
// over as a raw pointer, so it must stay alive until the retrieval has completed.
struct Progress {
  std::vector<std::pair<goffset, goffset>> reports;
  static void callback(goffset done, goffset total, gpointer data) {
    static_cast<Progress *>(data)->reports.emplace_back(done, total);
  }
};

// Gives each test an empty temporary folder with a spool and a downloads folder in it, and a
// printer whose announcements land in printed. No spool is configured here: each test chooses
// between a watched folder, documents kept without one, or no engine at all.
class PrintSpoolTest : public corvanes::testing::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    spool = folder.path() + "/spool";
    downloads = folder.path() + "/downloads";
    ASSERT_EQ(g_mkdir(spool.c_str(), 0755), 0);
    ASSERT_EQ(g_mkdir(downloads.c_str(), 0755), 0);
    printer = VYX_PRINTER(g_object_new(VYX_TYPE_PRINTER, nullptr));
    // The handler writes into a member of the fixture. TearDown drops the printer before the
    // members are destroyed, so the pointer stays valid for as long as the printer can emit.
    g_signal_connect(printer, "file-printed", G_CALLBACK(Printed::callback), &printed);
    // At this pace a document of 12 bytes is reported at 3, 6, 9 and 12 bytes. The expected
    // reports of the first test and the long transfer of the stop test both depend on it.
    vyx_standin_printer_set_pace(printer, 3, 0);
  }
  void TearDown() override {
    // The printer goes before the base fixture is torn down, the reverse of the order in SetUp.
    g_object_unref(printer);
    StandinTest::TearDown();
  }

  // Makes the asynchronous retrieval look synchronous: it starts the operation, runs the loop
  // until the callback has stored the result, then finishes it. The caller owns the returned file
  // and must unref it; on failure the result is NULL and the error is filled in. Without a
  // progress object, no progress callback is passed either.
  GFile *retrieve(const char *name, Error &error, Progress *progress = nullptr) {
    Completion done;
    vyx_printer_retrieve_file_async(printer, name, progress ? Progress::callback : nullptr,
                                    progress, Completion::callback, &done);
    // An EXPECT, not an ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(done.wait());
    GFile *file = vyx_printer_retrieve_file_finish(printer, done.result, error.out());
    // Work still pending on the main loop runs before the return, so that the callers' checks of
    // the folders and of live transfers see a settled state.
    drain();
    return file;
  }

  TempFolder folder;
  std::string spool, downloads;
  // One owned reference, taken in SetUp and given back in TearDown.
  VyxPrinter *printer = nullptr;
  Printed printed;
};

// Follows documents that exist only because the test printed them, through announcement,
// retrieval, name checks and discarding. The steps build on each other: the files left in
// downloads by one step decide the name the next one gets.
TEST_F(PrintSpoolTest, ScriptedDocumentsAreAnnouncedRetrievedAndDiscarded) {
  // With NULL for the spool folder nothing is watched, so vyx_standin_printer_print is the source
  // of the documents in this test. Retrieved files go to the downloads folder.
  ASSERT_TRUE(vyx_standin_printer_set_spool(printer, nullptr, downloads.c_str()));
  // The length leaves out the terminating NUL: "printed page" is 7 + 1 + 4 = 12 bytes, which is
  // also the total in the progress reports below.
  GBytes *content = g_bytes_new_static("printed page", 12);
  vyx_standin_printer_print(printer, "invoice.pdf", content);
  // Neither a name nor content: such a document is still announced, and arrives as nullopt.
  vyx_standin_printer_print(printer, nullptr, nullptr);
  g_bytes_unref(content);
  // Checked without running the main loop first, so the announcement has to be made during the
  // print call itself.
  EXPECT_EQ(printed.names, (std::vector<std::optional<std::string>>{"invoice.pdf", std::nullopt}));

  Error error;
  Progress progress;
  GFile *file = retrieve("invoice.pdf", error, &progress);
  ASSERT_NE(file, nullptr) << error.error->message;
  char *path = g_file_get_path(file);
  EXPECT_EQ(std::string(path), downloads + "/invoice.pdf");
  g_free(path);
  g_object_unref(file);
  // The total stays at 12 throughout and the last report reaches it, so a progress bar fed with
  // these values ends full.
  EXPECT_EQ(progress.reports,
            (std::vector<std::pair<goffset, goffset>>{{3, 12}, {6, 12}, {9, 12}, {12, 12}}));
  EXPECT_EQ(read_file(downloads + "/invoice.pdf"), "printed page");
  // Once a retrieval has completed, its transfer object must be gone; one still counted here would
  // be a leaked reference.
  EXPECT_EQ(vyx_standin_live_count("VyxStandinTransfer"), 0u);

  // Retrieved once, the local file is there: a second retrieval does not replace it, but takes
  // the next free name.
  write_file(downloads + "/invoice.pdf", "kept");
  file = retrieve("invoice.pdf", error);
  ASSERT_NE(file, nullptr) << error.error->message;
  path = g_file_get_path(file);
  EXPECT_EQ(std::string(path), downloads + "/invoice (1).pdf");
  g_free(path);
  g_object_unref(file);
  EXPECT_EQ(read_file(downloads + "/invoice (1).pdf"), "printed page");
  EXPECT_EQ(read_file(downloads + "/invoice.pdf"), "kept");

  // Names that are not one plain file name, and names never printed.
  struct Case {
    // The name as passed to both the retrieval and the discard.
    const char *name;
    // An invalid name and an unknown one fail differently. "invoice.pdf." is a well-formed file
    // name that was never printed, so it gives NOT_FOUND, which also shows that names are matched
    // exactly.
    int code;
  } cases[] = {{"", G_IO_ERROR_INVALID_FILENAME},
               {".", G_IO_ERROR_INVALID_FILENAME},
               {"..", G_IO_ERROR_INVALID_FILENAME},
               {"/", G_IO_ERROR_INVALID_FILENAME},
               {"../x.pdf", G_IO_ERROR_INVALID_FILENAME},
               {"a/b.pdf", G_IO_ERROR_INVALID_FILENAME},
               {"/etc/passwd", G_IO_ERROR_INVALID_FILENAME},
               {"never.pdf", G_IO_ERROR_NOT_FOUND},
               {"invoice.pdf.", G_IO_ERROR_NOT_FOUND}};
  for (const auto &row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(retrieve(row.name, error), nullptr);
    EXPECT_TRUE(error.matches(G_IO_ERROR, row.code)) << (error.error ? error.error->message : "");
    // Discarding refuses the same names, but has no error to tell the two reasons apart: both give
    // FALSE.
    EXPECT_FALSE(vyx_printer_discard_file(printer, row.name));
  }
  EXPECT_EQ(retrieve(nullptr, error), nullptr);
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_INVALID_FILENAME));
  EXPECT_FALSE(vyx_printer_discard_file(printer, nullptr));

  // The document was retrieved twice by now and can still be discarded, so retrieving does not
  // take it out of the spool. The second discard finds nothing.
  EXPECT_TRUE(vyx_printer_discard_file(printer, "invoice.pdf"));
  EXPECT_FALSE(vyx_printer_discard_file(printer, "invoice.pdf"));
  // Frees the plain name in downloads. If the failing retrieval below wrote anything, it would
  // appear under that name in the folder listing.
  ASSERT_EQ(g_unlink((downloads + "/invoice.pdf").c_str()), 0);
  EXPECT_EQ(retrieve("invoice.pdf", error), nullptr);
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  EXPECT_EQ(entries(downloads), std::vector<std::string>{"invoice (1).pdf"});

  // A queued error keeps precedence over the spool.
  ASSERT_TRUE(
      vyx_standin_queue_error("vyx_printer_discard_file", G_IO_ERROR, G_IO_ERROR_FAILED, "no"));
  // Printed without content, the document still counts as present and can be discarded.
  vyx_standin_printer_print(printer, "again.pdf", nullptr);
  // The queued error answers this one call and is used up, and the document stays. That is why the
  // same call succeeds on the next line.
  EXPECT_FALSE(vyx_printer_discard_file(printer, "again.pdf"));
  EXPECT_TRUE(vyx_printer_discard_file(printer, "again.pdf"));
}

// Here documents enter the spool through the file system, so their announcements arrive by way of
// the main loop. Each step therefore waits with run_until for the expected count and then drains,
// so that a surplus announcement would show up in the comparison.
TEST_F(PrintSpoolTest, TheWatchedSpoolFolderAnnouncesFilesThatAppear) {
  // Written before the folder is watched. It is never announced, yet it can be retrieved by name
  // further down.
  write_file(spool + "/waiting.pdf", "old");
  ASSERT_TRUE(vyx_standin_printer_set_spool(printer, spool.c_str(), downloads.c_str()));
  EXPECT_TRUE(printed.names.empty()) << "a file waiting already was printed before";

  // A document is written aside and moved in complete; hidden files and links are not documents.
  write_file(folder.path() + "/report.pdf", "report body");
  // Both paths lie in the same temporary folder, so the rename makes the finished file appear in
  // one step, without a moment in which it is partly written.
  ASSERT_EQ(g_rename((folder.path() + "/report.pdf").c_str(), (spool + "/report.pdf").c_str()), 0);
  write_file(spool + "/.partial", "x");
  // A link in the spool must not lead to a file outside it. This one points at a file that exists,
  // so it is passed over for being a link, not for being broken.
  ASSERT_EQ(symlink("/etc/passwd", (spool + "/link.pdf").c_str()), 0);
  // The hidden file and the link were created before the loop runs, so anything announced for them
  // would join report.pdf in the list compared below.
  ASSERT_TRUE(run_until([&] { return !printed.names.empty(); }));
  drain();
  EXPECT_EQ(printed.names, (std::vector<std::optional<std::string>>{"report.pdf"}));

  // A document written in place is announced once, when it was closed.
  {
    FILE *in_place = fopen((spool + "/in-place.pdf").c_str(), "w");
    ASSERT_NE(in_place, nullptr);
    fputs("first part ", in_place);
    // Pushes the first part into the file before the second is written, so the file really is
    // incomplete for a while. An announcement tied to the first write would come too early or be
    // followed by another.
    fflush(in_place);
    fputs("second part", in_place);
    fclose(in_place);
  }
  ASSERT_TRUE(run_until([&] { return printed.names.size() == 2; }));
  drain();
  EXPECT_EQ(printed.names, (std::vector<std::optional<std::string>>{"report.pdf", "in-place.pdf"}));

  Error error;
  GFile *whole = retrieve("in-place.pdf", error);
  ASSERT_NE(whole, nullptr) << error.error->message;
  g_object_unref(whole);
  EXPECT_EQ(read_file(downloads + "/in-place.pdf"), "first part second part");
  // What is not announced as a document cannot be fetched by name either: the link is reported as
  // not found, as if it were absent.
  EXPECT_EQ(retrieve("link.pdf", error), nullptr);
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  GFile *file = retrieve("report.pdf", error);
  ASSERT_NE(file, nullptr) << error.error->message;
  g_object_unref(file);
  EXPECT_EQ(read_file(downloads + "/report.pdf"), "report body");
  // A file that was there before the watch began is still part of the spool, although it stays out
  // of printed.names.
  file = retrieve("waiting.pdf", error);
  ASSERT_NE(file, nullptr) << error.error->message;
  g_object_unref(file);

  // Discarding removes the spooled file; the spool keeps the rest.
  EXPECT_TRUE(vyx_printer_discard_file(printer, "report.pdf"));
  // Retrieved documents are still listed, since retrieving copies and leaves the spooled file
  // alone. The hidden file and the link are also untouched.
  EXPECT_EQ(entries(spool),
            (std::vector<std::string>{".partial", "in-place.pdf", "link.pdf", "waiting.pdf"}));
  EXPECT_FALSE(vyx_printer_discard_file(printer, "report.pdf"));
  // The file is there, as the listing above shows, but a hidden file is no document and so cannot
  // be discarded.
  EXPECT_FALSE(vyx_printer_discard_file(printer, ".partial"));
}

// A name printed again, whether it waits still or was retrieved, is announced again and holds
// what was printed last; so is a spooled file written again or replaced by one moved in.
TEST_F(PrintSpoolTest, ADocumentPrintedAgainIsAnnouncedAgain) {
  // With a spool folder set, both ways in are tried on the same printer: documents printed by the
  // call first, then files written to the folder.
  ASSERT_TRUE(vyx_standin_printer_set_spool(printer, spool.c_str(), downloads.c_str()));
  // g_bytes_new copies the body, so temporary strings can be passed in.
  auto print = [&](const char *name, const std::string &body) {
    GBytes *content = g_bytes_new(body.data(), body.size());
    vyx_standin_printer_print(printer, name, content);
    g_bytes_unref(content);
  };
  // Returns the content of the retrieved file, or an empty string after a recorded failure.
  auto retrieved = [&](const char *name) {
    Error error;
    GFile *file = retrieve(name, error);
    EXPECT_NE(file, nullptr) << (error.error ? error.error->message : "");
    if (!file) return std::string();
    char *path = g_file_get_path(file);
    std::string body = read_file(path);
    // Deletes the local copy so that downloads is empty again. Otherwise the next retrieval of the
    // same name would get a name such as "minutes (1).pdf".
    g_unlink(path);
    g_free(path);
    g_object_unref(file);
    return body;
  };
  using Names = std::vector<std::optional<std::string>>;
  print("minutes.pdf", "first");
  print("minutes.pdf", "second");
  // Two prints give two announcements, although the first document was still waiting: the second
  // replaces its content but is not merged into the earlier announcement.
  EXPECT_EQ(printed.names, (Names{"minutes.pdf", "minutes.pdf"}));
  EXPECT_EQ(retrieved("minutes.pdf"), "second");
  print("minutes.pdf", "third");
  EXPECT_EQ(printed.names, (Names{"minutes.pdf", "minutes.pdf", "minutes.pdf"}));
  EXPECT_EQ(retrieved("minutes.pdf"), "third");
  EXPECT_TRUE(vyx_printer_discard_file(printer, "minutes.pdf"));
  print("minutes.pdf", "fourth");
  EXPECT_EQ(printed.names.size(), 4u);
  EXPECT_EQ(retrieved("minutes.pdf"), "fourth");
  // Starts the count again, so the waits below can use 1, 2 and 3 for the files written to the
  // folder.
  printed.names.clear();

  write_file(spool + "/report.pdf", "draft");
  // Each change is waited for before the next is made. Made in one go, the changes could be seen
  // together, and the number of announcements would no longer be certain.
  ASSERT_TRUE(run_until([&] { return printed.names.size() == 1; }));
  write_file(spool + "/report.pdf", "final");
  ASSERT_TRUE(run_until([&] { return printed.names.size() == 2; }));
  write_file(folder.path() + "/report.pdf", "moved in");
  ASSERT_EQ(g_rename((folder.path() + "/report.pdf").c_str(), (spool + "/report.pdf").c_str()), 0);
  ASSERT_TRUE(run_until([&] { return printed.names.size() == 3; }));
  drain();
  EXPECT_EQ(printed.names, (Names{"report.pdf", "report.pdf", "report.pdf"}));
  EXPECT_EQ(retrieved("report.pdf"), "moved in");
}

TEST_F(PrintSpoolTest, ASecondRetrievalIsBusyAndAStopLeavesNothing) {
  ASSERT_TRUE(vyx_standin_printer_set_spool(printer, nullptr, downloads.c_str()));
  // Long enough that the transfer is still running when the second request and the stop arrive. At
  // the fixture's pace a document of 12 bytes already takes four reports.
  std::string body(3000, 'p');
  GBytes *content = g_bytes_new(body.data(), body.size());
  vyx_standin_printer_print(printer, "long.pdf", content);
  g_bytes_unref(content);

  // Two operations overlap here, which the retrieve helper cannot do because it waits for its own.
  // Both completions and the progress object live on the stack and outlast their operations, since
  // each is waited for.
  Completion first, second;
  Progress progress;
  vyx_printer_retrieve_file_async(printer, "long.pdf", Progress::callback, &progress,
                                  Completion::callback, &first);
  vyx_printer_retrieve_file_async(printer, "long.pdf", nullptr, nullptr, Completion::callback,
                                  &second);
  // Only the refused request is waited for, so the first is left in flight. That it goes on
  // reporting below shows that the refusal did not disturb it.
  ASSERT_TRUE(second.wait());
  Error error;
  EXPECT_EQ(vyx_printer_retrieve_file_finish(printer, second.result, error.out()), nullptr);
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_BUSY));
  // Two reports prove that the transfer is under way, so the stop interrupts a partly written file
  // and not one that has yet to start.
  ASSERT_TRUE(run_until([&] { return progress.reports.size() >= 2; }));
  vyx_printer_stop_retrieve_file(printer, "long.pdf");
  ASSERT_TRUE(first.wait());
  EXPECT_EQ(vyx_printer_retrieve_file_finish(printer, first.result, error.out()), nullptr);
  // A stopped retrieval still completes its callback, with CANCELLED, so a caller waiting for the
  // result is not left hanging.
  EXPECT_TRUE(error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED));
  drain();
  // The part already received is removed, under its final name or any other.
  EXPECT_EQ(entries(downloads), std::vector<std::string>{});
  EXPECT_EQ(vyx_standin_live_count("VyxStandinTransfer"), 0u);

  // Stopped, the document still waits and can be retrieved whole.
  GFile *file = retrieve("long.pdf", error);
  ASSERT_NE(file, nullptr);
  g_object_unref(file);
  EXPECT_EQ(read_file(downloads + "/long.pdf"), body);
}

TEST_F(PrintSpoolTest, WithoutTheEngineThePrinterIsScriptedAsBefore) {
  // No spool was set, so discarding looks nothing up: a name that was never printed is accepted,
  // and NULL is still refused.
  EXPECT_TRUE(vyx_printer_discard_file(printer, "anything.pdf"));
  EXPECT_FALSE(vyx_printer_discard_file(printer, nullptr));
  // A folder that does not exist is refused, and the failed call must leave the engine off. The
  // next line shows it by discarding an unknown name with success, where an active spool would
  // answer FALSE.
  EXPECT_FALSE(
      vyx_standin_printer_set_spool(printer, (folder.path() + "/missing").c_str(), nullptr));
  EXPECT_TRUE(vyx_printer_discard_file(printer, "anything.pdf"));
}

// ---- Collaborators ---------------------------------------------------------------------------

std::vector<std::string> collaborator_ids(VyxCollaboration *collaboration) {
  // Lists the ids in model order, so the callers check positions as well as membership.
  std::vector<std::string> ids;
  // Borrowed from the collaboration, so it is not released here, unlike the items below.
  GListModel *model = vyx_collaboration_get_model(collaboration);
  for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
    // g_list_model_get_item returns a new reference for each item, and g_object_get a copy of the
    // string. Both are released in each round.
    gpointer item = g_list_model_get_item(model, i);
    char *id = nullptr;
    g_object_get(item, "id", &id, nullptr);
    ids.emplace_back(id ? id : "");
    g_free(id);
    g_object_unref(item);
  }
  return ids;
}

using SessionEnginesTest = corvanes::testing::StandinTest;

// Walks one session through joining, replacing, leaving and disconnecting. The counter on
// has-collaborators changes only when the list turns from empty to filled or back: 1 after the
// joins, 2 once it is empty, 3 on joining again and 4 after all are disconnected.
TEST_F(SessionEnginesTest, CollaboratorsJoinAndLeaveAndTheOwnerDisconnectsThem) {
  auto *collaboration = VYX_COLLABORATION(g_object_new(VYX_TYPE_COLLABORATION, nullptr));
  NotifyCounter has(collaboration, "has-collaborators");
  NotifyCounter owner(collaboration, "is-owner");
  vyx_standin_collaboration_set_owner(collaboration, TRUE);
  vyx_standin_collaboration_set_owner(collaboration, TRUE);
  EXPECT_TRUE(vyx_collaboration_is_owner(collaboration));
  // Setting the same owner state twice notifies once, for the change alone.
  EXPECT_EQ(owner.count(), 1u);

  // This one and ann_again share the id "c-1" on purpose: they are two objects for the same
  // collaborator.
  VyxCollaborator *ann = vyx_standin_collaborator_new("c-1", "Ann", nullptr, nullptr, nullptr);
  VyxCollaborator *bob = vyx_standin_collaborator_new("c-2", "Bob", nullptr, nullptr, nullptr);
  VyxCollaborator *ann_again =
      vyx_standin_collaborator_new("c-1", "Ann (2)", nullptr, nullptr, nullptr);
  vyx_standin_collaboration_join(collaboration, ann);
  vyx_standin_collaboration_join(collaboration, bob);
  // Joining under an id already present replaces that entry in place. The list keeps two ids in
  // their old order, and its first item is now the newer object.
  vyx_standin_collaboration_join(collaboration, ann_again);
  EXPECT_EQ(collaborator_ids(collaboration), (std::vector<std::string>{"c-1", "c-2"}));
  gpointer first = g_list_model_get_item(vyx_collaboration_get_model(collaboration), 0);
  EXPECT_EQ(first, ann_again);
  g_object_unref(first);
  EXPECT_EQ(has.count(), 1u);
  gboolean flag = FALSE;
  g_object_get(collaboration, "has-collaborators", &flag, nullptr);
  EXPECT_TRUE(flag);

  // The collaborator has left the model when the call returns; no main loop run is needed in
  // between.
  vyx_collaboration_disconnect_collaborator(collaboration, "c-1");
  EXPECT_EQ(collaborator_ids(collaboration), std::vector<std::string>{"c-2"});
  // An unknown id and NULL are ignored: the list stays as it is and nothing is notified.
  vyx_collaboration_disconnect_collaborator(collaboration, "unknown");
  vyx_collaboration_disconnect_collaborator(collaboration, nullptr);
  EXPECT_EQ(collaborator_ids(collaboration), std::vector<std::string>{"c-2"});
  EXPECT_EQ(has.count(), 1u);
  // Unlike disconnecting, leaving reports whether the id was present, which it no longer is after
  // the disconnect above.
  EXPECT_FALSE(vyx_standin_collaboration_leave(collaboration, "c-1"));
  EXPECT_TRUE(vyx_standin_collaboration_leave(collaboration, "c-2"));
  EXPECT_EQ(has.count(), 2u);
  g_object_get(collaboration, "has-collaborators", &flag, nullptr);
  EXPECT_FALSE(flag);

  // The same objects can join again after leaving, because the test holds its own references until
  // the end.
  vyx_standin_collaboration_join(collaboration, ann);
  vyx_standin_collaboration_join(collaboration, bob);
  vyx_collaboration_disconnect_all_collaborators(collaboration);
  EXPECT_EQ(collaborator_ids(collaboration), std::vector<std::string>{});
  EXPECT_EQ(has.count(), 4u);
  EXPECT_EQ(corvanes::testing::last_call("vyx_collaboration_disconnect_all_collaborators").str(),
            "vyx_collaboration_disconnect_all_collaborators()");

  g_object_unref(ann);
  g_object_unref(bob);
  g_object_unref(ann_again);
  g_object_unref(collaboration);
}

// ---- Notifications -----------------------------------------------------------------------------

TEST_F(SessionEnginesTest, NotificationActionsParseTheirDetailedNames) {
  struct Case {
    const char *label;
    // Takes the forms of GLib's detailed action names: a bare name, "name(target)" with a printed
    // GVariant, or "name::text" for a string target.
    const char *detailed;
    const char *name;    // NULL: none
    const char *target;  // printed GVariant, NULL: none
  } cases[] = {
      {"Open It", "notification.printer-open-print(('a.pdf', uint64 7))",
       "notification.printer-open-print", "('a.pdf', uint64 7)"},
      {"Show", "notification.show-transfers", "notification.show-transfers", nullptr},
      {"Go", "app.go::there", "app.go", "'there'"},
      {"Broken", "notification.x(((", nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto &row : cases) {
    SCOPED_TRACE(row.detailed ? row.detailed : "two NULLs");
    // A fresh notification for each row, so no row depends on the one before it.
    VyxNotification *notification = vyx_notification_new();
    // A button set before is cleared by each call.
    vyx_notification_set_secondary_action(notification, "Old", "app.old('x')");
    // With a malformed detailed name the label is kept while name and target become NULL. The
    // earlier "app.old" must not remain behind it, or the button would trigger the wrong action.
    vyx_notification_set_secondary_action(notification, row.label, row.detailed);
    char *label = nullptr, *name = nullptr;
    GVariant *target = nullptr;
    g_object_get(notification, "secondary-action-label", &label, "secondary-action-name", &name,
                 "secondary-action-target", &target, nullptr);
    EXPECT_STREQ(label, row.label);
    EXPECT_STREQ(name, row.name);
    if (row.target) {
      ASSERT_NE(target, nullptr);
      // Printed with type annotations, so the comparison covers the types too: a 7 of another
      // integer type would not print as "uint64 7".
      char *printed = g_variant_print(target, TRUE);
      EXPECT_STREQ(printed, row.target);
      g_free(printed);
    } else {
      EXPECT_EQ(target, nullptr);
    }
    if (target) g_variant_unref(target);
    g_free(label);
    g_free(name);
    g_object_unref(notification);
  }
}

TEST_F(SessionEnginesTest, ClearAllKeepsOnlyTheNotificationsOfRunningTransfers) {
  auto *store = VYX_NOTIFICATION_STORE(g_object_new(VYX_TYPE_NOTIFICATION_STORE, nullptr));
  // The four differ in what could argue for keeping them: a plain one, a persistent warning, a
  // persistent error at half progress, and a persistent error whose progress is complete. Only the
  // half-done one may survive, which rules out level and persistence as reasons.
  VyxNotification *info = vyx_notification_new();
  VyxNotification *warning = vyx_notification_new();
  VyxNotification *transfer = vyx_notification_new();
  VyxNotification *printed_error = vyx_notification_new();
  const guint64 ids[] = {vyx_notification_get_id(info), vyx_notification_get_id(warning),
                         vyx_notification_get_id(transfer), vyx_notification_get_id(printed_error)};
  for (int i = 1; i < 4; ++i) EXPECT_GT(ids[i], ids[i - 1]) << "ids are unique and increasing";
  vyx_notification_set_level(warning, VYX_NOTIFICATION_LEVEL_WARNING);
  vyx_notification_set_persistent(warning, TRUE);
  vyx_notification_set_persistent(transfer, TRUE);
  vyx_notification_set_level(transfer, VYX_NOTIFICATION_LEVEL_ERROR);
  vyx_notification_set_progress(transfer, 0.5);
  vyx_notification_set_persistent(printed_error, TRUE);
  vyx_notification_set_level(printed_error, VYX_NOTIFICATION_LEVEL_ERROR);
  vyx_notification_set_progress(printed_error, 1.0);
  // The test keeps its own references, so the notifications can still be used after the store has
  // dropped them.
  for (auto *n : {info, warning, transfer, printed_error})
    vyx_notification_store_add_notification(store, n);

  // Created after the four were added, so it counts the clearing alone. Three removals in one call
  // give a single notification.
  NotifyCounter num(store, "num-items");
  vyx_notification_store_clear_all(store);
  GListModel *model = vyx_notification_store_get_model(store);
  ASSERT_EQ(g_list_model_get_n_items(model), 1u) << "persistent is no reason to stay";
  gpointer kept = g_list_model_get_item(model, 0);
  EXPECT_EQ(kept, transfer);
  g_object_unref(kept);
  guint n = 0;
  gboolean attention = FALSE;
  g_object_get(store, "num-items", &n, "needs-attention", &attention, nullptr);
  EXPECT_EQ(n, 1u);
  EXPECT_TRUE(attention) << "the kept transfer still needs attention";
  EXPECT_EQ(num.count(), 1u);
  EXPECT_EQ(vyx_notification_store_lookup(store, ids[0]), nullptr);
  EXPECT_EQ(vyx_notification_store_lookup(store, ids[3]), nullptr);
  // An id that was never added finds nothing, just like the removed ones above.
  EXPECT_EQ(vyx_notification_store_lookup(store, G_MAXUINT64), nullptr);

  // Once the transfer has ended, it goes as any other.
  vyx_notification_set_progress(transfer, 1.0);
  vyx_notification_store_clear_all(store);
  // Needs-attention follows what is left in the store, so it drops together with the last error
  // notification.
  g_object_get(store, "num-items", &n, "needs-attention", &attention, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(attention);
  // Removed notifications no longer affect the store.
  vyx_notification_set_level(info, VYX_NOTIFICATION_LEVEL_ERROR);
  g_object_get(store, "needs-attention", &attention, nullptr);
  EXPECT_FALSE(attention);

  for (auto *n2 : {info, warning, transfer, printed_error}) g_object_unref(n2);
  g_object_unref(store);
}

// A transfer runs from the moment its notification offers "Stop", before its first report too.
TEST_F(SessionEnginesTest, ClearAllKeepsATransferThatOffersStopBeforeItsFirstReport) {
  struct Row {
    const char *primary;  // detailed action of the primary button, or none
    // The rows use -1.0 for a transfer without a report yet. From 0.0 up to, but not including,
    // 1.0 the notification counts as running whatever its action.
    gdouble progress;
    bool kept;
  };
  const Row rows[] = {
      {"notification.filestorage-stop-download(('Reports/a.txt', uint64 1))", -1.0, true},
      {"notification.filestorage-stop-upload((uint32 3, uint64 1))", -1.0, true},
      {"notification.printer-stop-print(('scan.pdf', uint64 1))", -1.0, true},
      {"notification.filestorage-stop-download(('a.txt', uint64 1))", 0.0, true},
      {"notification.filestorage-stop-download(('a.txt', uint64 1))", 0.99, true},
      // A transfer's end replaces its "Stop".
      {"notification.dismiss(uint64 1)", -1.0, false},
      {"notification.dismiss(uint64 1)", 1.0, false},
      {"notification.printer-open-print(('scan.pdf', uint64 1))", -1.0, false},
      {nullptr, -1.0, false},
      // Progress alone still marks a running transfer.
      {nullptr, 0.5, true},
      {nullptr, 1.0, false},
      // Only the exact stop actions count.
      {"notification.filestorage-stop-downloads(('a.txt', uint64 1))", -1.0, false},
      {"app.filestorage-stop-download(('a.txt', uint64 1))", -1.0, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.primary ? row.primary : "(no action)");
    SCOPED_TRACE(row.progress);
    // A store of its own for each row, so num-items can be 0 or 1 only.
    auto *store = VYX_NOTIFICATION_STORE(g_object_new(VYX_TYPE_NOTIFICATION_STORE, nullptr));
    VyxNotification *notification = vyx_notification_new();
    // Persistent in every row, including those that are cleared, so persistence cannot explain the
    // ones that stay.
    vyx_notification_set_persistent(notification, TRUE);
    vyx_notification_set_progress(notification, row.progress);
    // The label is "Stop" in each row that has an action, even for dismiss and open. The outcome
    // must therefore come from the action name, not from the text on the button.
    if (row.primary) vyx_notification_set_primary_action(notification, "Stop", row.primary);
    vyx_notification_store_add_notification(store, notification);
    vyx_notification_store_clear_all(store);
    guint n = 0;
    g_object_get(store, "num-items", &n, nullptr);
    EXPECT_EQ(n, row.kept ? 1u : 0u);
    // The count and the lookup by id must agree; an entry gone from the list but still found by id
    // would fail here.
    EXPECT_EQ(
        vyx_notification_store_lookup(store, vyx_notification_get_id(notification)) != nullptr,
        row.kept);
    g_object_unref(notification);
    g_object_unref(store);
  }
  // A "Stop" that is only the secondary button marks nothing.
  auto *store = VYX_NOTIFICATION_STORE(g_object_new(VYX_TYPE_NOTIFICATION_STORE, nullptr));
  VyxNotification *notification = vyx_notification_new();
  vyx_notification_set_secondary_action(notification, "Stop",
                                        "notification.printer-stop-print(('scan.pdf', uint64 1))");
  vyx_notification_store_add_notification(store, notification);
  vyx_notification_store_clear_all(store);
  EXPECT_EQ(vyx_notification_store_lookup(store, vyx_notification_get_id(notification)), nullptr);
  g_object_unref(notification);
  g_object_unref(store);
}

// ---- Tokens ----------------------------------------------------------------------------------

std::optional<std::string> gateway_token(VyxGatewayTokenProvider *provider) {
  // The getter returns a string the caller owns. It is copied and freed, and a missing token
  // becomes nullopt.
  char *token = vyx_gateway_token_provider_get_token(provider);
  std::optional<std::string> out = token ? std::optional<std::string>(token) : std::nullopt;
  g_free(token);
  return out;
}

// This token is read through the property and not a getter function; the ownership of the string
// is the same.
std::optional<std::string> reconnection_token(VyxReconnectionTokenProvider *provider) {
  char *token = nullptr;
  g_object_get(provider, "token", &token, nullptr);
  std::optional<std::string> out = token ? std::optional<std::string>(token) : std::nullopt;
  g_free(token);
  return out;
}

// The fake clock is moved in microseconds, while token ages are read in whole seconds: advancing
// by 9 * kSecond adds 9 to an age.
constexpr gint64 kSecond = G_USEC_PER_SEC;

// Both providers share one clock, so every advance ages both tokens. The order of the steps
// matters, since the expected ages are sums of the advances since the last refresh.
TEST_F(SessionEnginesTest, TokensRotateOnTheFakeClockAndTheirAgeStartsAgain) {
  // Set before the providers are created, so that real time plays no part in their ages.
  vyx_standin_clock_set_manual(TRUE);
  VyxGatewayTokenProvider *gateway =
      vyx_gateway_token_provider_new("gw.example.test", 443, nullptr, "session-1", "first-token");
  VyxReconnectionTokenProvider *reconnection = vyx_reconnection_token_provider_new();
  NotifyCounter gateway_notified(gateway, "gateway-token");
  NotifyCounter reconnection_notified(reconnection, "token");
  EXPECT_EQ(vyx_gateway_token_provider_get_token_age(gateway), 0);
  // Created without a token, this provider has no age, which reads as -1; the gateway provider got
  // one at creation and starts at 0.
  EXPECT_EQ(vyx_reconnection_token_provider_get_token_age(reconnection), -1);

  // The interval is in milliseconds: 10000 is due after the clock has moved 10 seconds, so nothing
  // may happen at 9.
  vyx_standin_token_provider_set_rotation(gateway, 10000);
  vyx_standin_token_provider_set_rotation(reconnection, 10000);
  vyx_standin_clock_advance(9 * kSecond);
  drain();
  EXPECT_EQ(vyx_gateway_token_provider_get_token_age(gateway), 9);
  EXPECT_EQ(gateway_notified.count(), 0u);
  EXPECT_EQ(gateway_token(gateway), "first-token");

  vyx_standin_clock_advance(1 * kSecond);
  // The new token is delivered through the main loop, so the test waits for its notification
  // before reading it.
  ASSERT_TRUE(run_until([&] { return gateway_notified.count() == 1u; }));
  const auto second = gateway_token(gateway);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, "first-token");
  EXPECT_EQ(vyx_gateway_token_provider_get_token_age(gateway), 0);
  // Without a token there is nothing to refresh.
  EXPECT_EQ(reconnection_notified.count(), 0u);
  EXPECT_EQ(vyx_reconnection_token_provider_get_token_age(reconnection), -1);
  EXPECT_EQ(reconnection_token(reconnection), std::nullopt);

  vyx_standin_clock_advance(3 * kSecond);
  drain();
  EXPECT_EQ(vyx_gateway_token_provider_get_token_age(gateway), 3);

  // Once it holds a token, the reconnection provider refreshes it at its own interval.
  vyx_reconnection_token_provider_set_client(reconnection, "reconnect-me", nullptr);
  EXPECT_EQ(reconnection_notified.count(), 1u);
  vyx_standin_token_provider_set_rotation(reconnection, 5000);
  // The gateway token goes from 3 to 8 seconds here, still short of its own 10, so this step
  // refreshes the reconnection token alone.
  vyx_standin_clock_advance(5 * kSecond);
  ASSERT_TRUE(run_until([&] { return reconnection_notified.count() == 2u; }));
  const auto fresh = reconnection_token(reconnection);
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, "reconnect-me");
  EXPECT_EQ(vyx_reconnection_token_provider_get_token_age(reconnection), 0);
  // Switched off so that the larger advances below leave its count at 2.
  vyx_standin_token_provider_set_rotation(reconnection, 0);

  // A refresh the server fails leaves the token to age on; the next one comes at its time.
  vyx_standin_token_provider_set_rotation(gateway, 0);
  ASSERT_TRUE(vyx_standin_queue_error("vyx_standin_token_rotation", G_IO_ERROR, G_IO_ERROR_FAILED,
                                      "gateway unreachable"));
  // Turning the rotation off and on starts its interval anew. The token is 8 seconds old, but the
  // next refresh is due 10 seconds from now, not 2.
  vyx_standin_token_provider_set_rotation(gateway, 10000);
  vyx_standin_clock_advance(10 * kSecond);
  drain();
  EXPECT_EQ(gateway_notified.count(), 1u);
  EXPECT_EQ(gateway_token(gateway), second);
  // The failed refresh did not reset the age: 3 + 5 + 10 = 18 seconds since the last token.
  EXPECT_EQ(vyx_gateway_token_provider_get_token_age(gateway), 18);
  // One failure does not end the rotation: the next interval brings a new token without anything
  // being set again.
  vyx_standin_clock_advance(10 * kSecond);
  ASSERT_TRUE(run_until([&] { return gateway_notified.count() == 2u; }));
  EXPECT_NE(gateway_token(gateway), second);
  EXPECT_EQ(vyx_gateway_token_provider_get_token_age(gateway), 0);

  // Refresh off: the token only ages.
  vyx_standin_token_provider_set_rotation(gateway, 0);
  vyx_standin_clock_advance(60 * kSecond);
  drain();
  EXPECT_EQ(gateway_notified.count(), 2u);
  EXPECT_EQ(reconnection_notified.count(), 2u);
  EXPECT_EQ(vyx_gateway_token_provider_get_token_age(gateway), 60);

  // Scripted ages, a negative one too; a provider without a token stays at -1.
  const struct {
    // The set age is a starting point that the clock adds to: -5 reads as -5 now and -3 two
    // seconds later. On a provider that holds a token, -1 is an ordinary age as well and moves on
    // to 1.
    gint64 set;
    gint64 read_now;
    gint64 read_later;  // 2 s later on the clock
  } ages[] = {{-5, -5, -3}, {-1, -1, 1}, {0, 0, 2}, {3600, 3600, 3602}};
  for (const auto &row : ages) {
    SCOPED_TRACE(row.set);
    vyx_standin_token_provider_set_token_age(gateway, row.set);
    EXPECT_EQ(vyx_gateway_token_provider_get_token_age(gateway), row.read_now);
    vyx_standin_clock_advance(2 * kSecond);
    EXPECT_EQ(vyx_gateway_token_provider_get_token_age(gateway), row.read_later);
  }
  // An age this low does not fit into 64 bits once expressed in microseconds. The test therefore
  // asks for no exact value, only that the age is still far below zero and has not wrapped round
  // to a positive one.
  vyx_standin_token_provider_set_token_age(gateway, G_MININT64);
  EXPECT_LT(vyx_gateway_token_provider_get_token_age(gateway), -1000000000);
  VyxReconnectionTokenProvider *empty = vyx_reconnection_token_provider_new();
  // Setting an age does not give the provider a token, so the reading stays at -1 and not 10.
  vyx_standin_token_provider_set_token_age(empty, 10);
  EXPECT_EQ(vyx_reconnection_token_provider_get_token_age(empty), -1);
  g_object_unref(empty);

  // Every refresh is in the call log, without a token in it.
  const guint rotations = vyx_standin_count_calls("vyx_standin_token_rotation");
  // The test caused at least four: the gateway's first refresh, the one of the reconnection token,
  // the failed one and the gateway's second success. The failed attempt is logged too.
  EXPECT_GE(rotations, 4u);
  for (guint i = 0; i < rotations; ++i) {
    corvanes::testing::RecordedCall call(vyx_standin_get_call("vyx_standin_token_rotation", i));
    EXPECT_EQ(call.str().find("token-"), std::string::npos) << call.str();
    // The token from the first refresh is a real issued value, so it is searched for in the text
    // of each logged call.
    EXPECT_EQ(call.str().find(*second), std::string::npos) << call.str();
  }
  g_object_unref(gateway);
  g_object_unref(reconnection);
}

// ---- Statistics ------------------------------------------------------------------------------

TEST_F(SessionEnginesTest, ScriptedStatisticsAreReadAsSetAndNotified) {
  auto *stats = VYX_STATS(g_object_new(VYX_TYPE_STATS, nullptr));
  NotifyCounter fps(stats, "fps");
  NotifyCounter latency(stats, "latency");
  // The values pass through variable arguments, so each must have the exact type of its property:
  // 30u for a guint, the GLib constant macros for 64-bit values, and NULL to end the list. 1 << 40
  // needs more than 32 bits and would expose a truncated byte count.
  vyx_standin_set(stats, "fps", 30u, "latency", G_GINT64_CONSTANT(25000), "time-to-first-frame",
                  G_GINT64_CONSTANT(-5), "bytes-received", G_GUINT64_CONSTANT(1) << 40, nullptr);
  // g_object_get writes through these pointers, so their widths must match the properties as well.
  guint read_fps = 0;
  gint64 read_latency = 0, first_frame = 0;
  g_object_get(stats, "fps", &read_fps, "latency", &read_latency, "time-to-first-frame",
               &first_frame, nullptr);
  EXPECT_EQ(read_fps, 30u);
  EXPECT_EQ(read_latency, 25000);
  // A negative time is handed back as it was set, neither clamped to zero nor rejected.
  EXPECT_EQ(first_frame, -5);
  EXPECT_EQ(vyx_stats_get_bytes_received(stats), G_GUINT64_CONSTANT(1) << 40);
  EXPECT_EQ(fps.count(), 1u);
  EXPECT_EQ(latency.count(), 1u);
  vyx_standin_set(stats, "fps", 30u, nullptr);
  EXPECT_EQ(fps.count(), 1u) << "an unchanged value is not notified";
  g_object_unref(stats);
}

}  // namespace session_engines_test
}  // namespace
