// The security-key prompts leave no copy of a PIN behind in freed memory: from the moment the PIN
// is in the prompt's entries until the prompt is gone, every block this process frees is
// searched for the PIN, on every road out of the PIN and new-PIN prompts. This finds a plain copy
// however it was made and freed: by C++ (operator delete) or by GLib (g_free, g_realloc), since
// both end in the C library's free.
//
// This program is the test's alone: in the normal tree it replaces the C library's free and
// realloc for the whole process (they search the block, then hand it to the C library's own);
// under AddressSanitizer, which owns free itself, the sanitizer's free hook searches the block
// before the sanitizer takes it.
//
// The PIN goes into the entries before the search starts: as text goes into an entry, GTK copies
// it into the string values of the signals it emits and frees those copies as they are, which is
// GTK's typing, not the prompt's road.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/glib/ref.hpp"
#include "tests/support/standin.hpp"
#include "viewer/src/app/vyx_application.hpp"
#include "viewer/src/window/vyx_window.hpp"
#include "viewer/tests/support/application_fixture.hpp"
#include "viewer/tests/support/session_dialog_test.hpp"
#include "vyx-standin/control.h"

namespace pin_copies_test {

// What the search looks for while it runs, and what it found.
std::atomic<bool> searching{false};
const char* sought = nullptr;
std::size_t sought_size = 0;
std::atomic<int> found{0};
std::atomic<std::size_t> found_block_size{0};

void search_freed_block(const void* block, std::size_t size) noexcept {
  if (!block || !searching.load(std::memory_order_acquire)) return;
  if (size >= sought_size && ::memmem(block, size, sought, sought_size)) {
    found.fetch_add(1);
    found_block_size.store(size);
  }
}

}  // namespace pin_copies_test

#if defined(__SANITIZE_ADDRESS__)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);

namespace pin_copies_test {

void on_sanitizer_malloc(const volatile void*, std::size_t) {}
// Called before the sanitizer takes the block, while its bytes are still the program's.
void on_sanitizer_free(const volatile void* block) {
  search_freed_block(const_cast<const void*>(block), __sanitizer_get_allocated_size(block));
}

// Whether freed blocks can be searched; the reason when not.
std::optional<std::string> why_no_search() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_sanitizer_malloc, on_sanitizer_free) != 0;
  if (!installed) return "AddressSanitizer took no free hook (it takes a few at most)";
  return std::nullopt;
}

}  // namespace pin_copies_test

#else

extern "C" {
void __libc_free(void* block) noexcept;
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_realloc(void* block, std::size_t size) noexcept;

void free(void* block) noexcept {
  if (block) pin_copies_test::search_freed_block(block, ::malloc_usable_size(block));
  __libc_free(block);
}

// While the search runs, a block that has to move is moved here, so that free sees its old bytes.
void* realloc(void* block, std::size_t size) noexcept {
  if (!block || !pin_copies_test::searching.load(std::memory_order_acquire)) return __libc_realloc(block, size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  const std::size_t held = ::malloc_usable_size(block);
  if (size <= held) return block;
  void* moved = __libc_malloc(size);
  if (!moved) return nullptr;
  std::memcpy(moved, block, held);
  free(block);
  return moved;
}
}

namespace pin_copies_test {

std::optional<std::string> why_no_search() { return std::nullopt; }

}  // namespace pin_copies_test

#endif

namespace viewer::window {
namespace {
namespace pin_copies_test {

using corvanes::testing::drain;
using corvanes::testing::run_until;
using ::pin_copies_test::found;
using ::pin_copies_test::found_block_size;
using ::pin_copies_test::searching;
namespace glib = corvanes::glib;

// Long enough that no string keeps it in its own object, and found nowhere else.
constexpr const char kPin[] = "Vyx7-pin-Qz4m-81Kd-wR2t";
constexpr const char kOtherPin[] = "000000";
// Over the new PIN's 63 bytes, with the PIN in it.
const std::string kLongPin = std::string(kPin) + std::string(48, 'x');

// Searches every freed block for `pin` while it lives.
class FreedBlockSearch {
 public:
  explicit FreedBlockSearch(const char* pin) {
    ::pin_copies_test::sought = pin;
    ::pin_copies_test::sought_size = std::strlen(pin);
    found.store(0);
    found_block_size.store(0);
    searching.store(true, std::memory_order_release);
  }
  FreedBlockSearch(const FreedBlockSearch&) = delete;
  FreedBlockSearch& operator=(const FreedBlockSearch&) = delete;
  ~FreedBlockSearch() { stop(); }
  void stop() { searching.store(false, std::memory_order_release); }
};

void mark_destroyed(GtkWidget* widget, gpointer) { g_object_set_data(G_OBJECT(widget), "test-destroyed", widget); }

class WebauthnPinCopies : public viewer::testing::SessionDialogTest {
 protected:
  void SetUp() override {
    if (auto why = ::pin_copies_test::why_no_search()) GTEST_SKIP() << *why;
    VIEWER_REQUIRE_SESSION_DIALOGS();
    SessionDialogTest::SetUp();
    app = viewer::testing::new_registered_application("com.ostrel.corvanesclient.pin_copies_test");
    ASSERT_TRUE(app);
    client = new_client(3);
    window = app->create_window();
    window->connection_viewer()->set_client(client);
    gtk_widget_show(GTK_WIDGET(window));
  }
  void TearDown() override {
    searching.store(false);
    held.clear();
    if (app) viewer::testing::end_application(app);
    client.reset();
    SessionDialogTest::TearDown();
  }

  VyxWebauthn* channel() { return client->webauthn()->raw(); }

  // The one visible prompt of the window other than `besides`, held and watched for its
  // destruction; NULL (and a failure) when there is not exactly one.
  GtkWidget* prompt(GtkWidget* besides = nullptr) {
    std::vector<GtkWidget*> prompts;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
      auto* dialog = GTK_WIDGET(item->data);
      if (dialog == besides || !GTK_IS_MESSAGE_DIALOG(dialog) || !gtk_widget_get_visible(dialog)) continue;
      if (gtk_window_get_transient_for(GTK_WINDOW(dialog)) == GTK_WINDOW(window)) prompts.push_back(dialog);
    }
    g_list_free(toplevels);
    EXPECT_EQ(prompts.size(), 1u);
    if (prompts.size() != 1) return nullptr;
    held.push_back(glib::Ref<GtkWidget>::retain(prompts[0]));
    g_signal_connect(prompts[0], "destroy", G_CALLBACK(mark_destroyed), nullptr);
    return prompts[0];
  }
  static bool destroyed(GtkWidget* dialog) { return g_object_get_data(G_OBJECT(dialog), "test-destroyed"); }
  static bool closes(GtkWidget* dialog) {
    return run_until([&] { return destroyed(dialog); });
  }
  static std::vector<GtkEntry*> entries_of(GtkWidget* dialog) {
    std::vector<GtkEntry*> out;
    for (GtkWidget* child : viewer::testing::content_of(GTK_MESSAGE_DIALOG(dialog)))
      if (GTK_IS_ENTRY(child)) out.push_back(GTK_ENTRY(child));
    return out;
  }
  static void type(GtkWidget* dialog, const char* first, const char* second = nullptr) {
    auto entries = entries_of(dialog);
    ASSERT_FALSE(entries.empty());
    gtk_entry_set_text(entries[0], first);
    if (entries.size() > 1) gtk_entry_set_text(entries[1], second ? second : first);
  }
  static void click(GtkWidget* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    ASSERT_TRUE(button);
    gtk_button_clicked(GTK_BUTTON(button));
  }
  // Escape as the keyboard sends it, once the prompt is on screen.
  static void press_escape(GtkWidget* dialog) {
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(dialog) != FALSE; }));
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_Escape;
    GdkDisplay* display = gtk_widget_get_display(dialog);
    GdkKeymapKey* keys = nullptr;
    gint n_keys = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Escape, &keys, &n_keys)) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  // Runs one road: the request begins (the key expecting `expected`), `typing` fills the prompt,
  // then the search runs while `answer` takes the prompt to its end, until every prompt it opened
  // is gone.
  void road(gint kind, const char* expected, const std::function<void(GtkWidget*)>& typing,
            const std::function<void(GtkWidget*)>& answer) {
    vyx_standin_webauthn_begin(channel(), kind, "rp.test", nullptr, expected, 3);
    GtkWidget* asked = prompt();
    ASSERT_TRUE(asked);
    typing(asked);
    FreedBlockSearch search(kPin);
    answer(asked);
    EXPECT_TRUE(closes(asked));
    drain();
    search.stop();
    EXPECT_EQ(found.load(), 0) << "a freed block of " << found_block_size.load() << " bytes still held the PIN";
  }

  glib::Ref<app::VyxApplication> app;
  std::optional<vyx::Client> client;
  VyxWindow* window = nullptr;
  std::vector<glib::Ref<GtkWidget>> held;
};

TEST_F(WebauthnPinCopies, NoFreedBlockHoldsThePinOnAnyRoadOfThePinPrompt) {
  const auto typed = [](GtkWidget* asked) { type(asked, kPin); };
  const struct {
    const char* name;
    const char* expected;
    std::function<void(GtkWidget*)> answer;
  } roads[] = {
      {"_Next with the right PIN", kPin, [](GtkWidget* asked) { click(asked, GTK_RESPONSE_YES); }},
      {"Enter with the right PIN", kPin,
       [](GtkWidget* asked) { gtk_widget_activate(GTK_WIDGET(entries_of(asked).at(0))); }},
      {"a wrong PIN, then _Cancel on the prompt that asks again", kOtherPin,
       [this](GtkWidget* asked) {
         click(asked, GTK_RESPONSE_YES);
         ASSERT_TRUE(closes(asked));
         GtkWidget* again = prompt(asked);
         ASSERT_TRUE(again);
         click(again, GTK_RESPONSE_NO);
         EXPECT_TRUE(closes(again));
       }},
      {"_Cancel", kPin, [](GtkWidget* asked) { click(asked, GTK_RESPONSE_NO); }},
      {"Escape", kPin, [](GtkWidget* asked) { press_escape(asked); }},
      {"the end of the request", kPin, [this](GtkWidget*) { vyx_standin_emit(channel(), "complete-request"); }},
      {"a newer request, then _Cancel on it", kPin,
       [this](GtkWidget* asked) {
         vyx_standin_emit(channel(), "pin-request", FALSE, G_GUINT64_CONSTANT(3));
         ASSERT_TRUE(closes(asked));
         GtkWidget* newer = prompt(asked);
         ASSERT_TRUE(newer);
         click(newer, GTK_RESPONSE_NO);
         EXPECT_TRUE(closes(newer));
       }},
      {"_Next while the window has no client", kPin,
       [this](GtkWidget* asked) {
         window->connection_viewer()->set_client(std::nullopt);
         click(asked, GTK_RESPONSE_YES);
       }},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.name);
    window->connection_viewer()->set_client(client);
    road(VYX_STANDIN_WEBAUTHN_PIN, r.expected, typed, r.answer);
  }
}

TEST_F(WebauthnPinCopies, NoFreedBlockHoldsThePinOnAnyRoadOfTheNewPinPrompt) {
  const struct {
    const char* name;
    std::string first;
    std::string second;
    std::function<void(GtkWidget*)> answer;
  } roads[] = {
      {"_Next with the PIN twice", kPin, kPin, [](GtkWidget* asked) { click(asked, GTK_RESPONSE_YES); }},
      {"Enter in the confirmation", kPin, kPin,
       [](GtkWidget* asked) { gtk_widget_activate(GTK_WIDGET(entries_of(asked).at(1))); }},
      {"two PINs that differ, refused, then _Cancel", kPin, std::string(kPin) + "9",
       [](GtkWidget* asked) {
         click(asked, GTK_RESPONSE_YES);
         drain();
         ASSERT_FALSE(destroyed(asked));
         click(asked, GTK_RESPONSE_NO);
       }},
      {"a PIN too long, refused, then Escape", kLongPin, kLongPin,
       [](GtkWidget* asked) {
         click(asked, GTK_RESPONSE_YES);
         drain();
         ASSERT_FALSE(destroyed(asked));
         press_escape(asked);
       }},
      {"_Cancel", kPin, kPin, [](GtkWidget* asked) { click(asked, GTK_RESPONSE_NO); }},
      {"the end of the request", kPin, kPin, [this](GtkWidget*) { vyx_standin_emit(channel(), "complete-request"); }},
      {"a PIN request instead", kPin, kPin,
       [this](GtkWidget* asked) {
         vyx_standin_emit(channel(), "pin-request", FALSE, G_GUINT64_CONSTANT(3));
         ASSERT_TRUE(closes(asked));
         GtkWidget* newer = prompt(asked);
         ASSERT_TRUE(newer);
         click(newer, GTK_RESPONSE_NO);
         EXPECT_TRUE(closes(newer));
       }},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.name);
    road(
        VYX_STANDIN_WEBAUTHN_PIN_SETUP, kPin, [&](GtkWidget* asked) { type(asked, r.first.c_str(), r.second.c_str()); },
        r.answer);
  }
}

}  // namespace pin_copies_test
}  // namespace
}  // namespace viewer::window
