/*
 * Builds two GtkBox subclasses whose children come from templates, and checks which pointers get
 * bound, where they live and how long the children last. A type accessor registers its class on
 * first use; creating the first instance runs the class initialiser, which calls set_template, and
 * the instance initialiser then calls gtk_widget_init_template to fill the bound members. The
 * registered types stay for the whole process, so the tests share them, along with the counter of
 * live private structs.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "common/glib/ref.hpp"
#include "common/glib/type_registration.hpp"
#include "common/glib/unique.hpp"
#include "common/glib/widget_template.hpp"
#include "tests/support/display_required.hpp"
#include "tests/support/fatal_criticals.hpp"

namespace corvanes::glib {
namespace {

// --- a template from the in-memory resource bundle, children in the private struct and in the
// instance struct --------------------------------------------------------------------------

int box_privates_alive = 0;

// parent_instance must stay the first member, because GObject treats a pointer to this struct as a
// pointer to its parent. action_button is filled by the template and borrowed: the box owns the
// button.
struct CvTestTemplateBox {
  GtkBox parent_instance;
  GtkButton* action_button;
};
struct CvTestTemplateBoxClass {
  GtkBoxClass parent_class;
};
// Counts its own constructions and destructions, which shows whether ClassDef ran both the
// placement new and the destructor for an instance.
struct TemplateBoxPrivate {
  TemplateBoxPrivate() { ++box_privates_alive; }
  ~TemplateBoxPrivate() { --box_privates_alive; }
  std::string note = "private";
  GtkLabel* title_label = nullptr;
};
using TemplateBoxDef = ClassDef<CvTestTemplateBox, CvTestTemplateBoxClass, TemplateBoxPrivate>;

GType cv_test_template_box_get_type() {
  static TypeId id;
  return id.get([] {
    return TemplateBoxDef::register_type({
        .name = "CvTestTemplateBox",
        .parent = GTK_TYPE_BOX,
        .class_init =
            [](CvTestTemplateBoxClass* klass) {
              // The owner of each member pointer decides the base of its offset: title_label gets
              // the private offset plus its place in the private struct, action_button just its
              // place in the instance struct. The private offset is already final here, since the
              // class trampoline adjusts it before calling this function.
              set_template<TemplateBoxDef>(GTK_WIDGET_CLASS(klass), "/com/corvanes/glib-test/ui/template_box.ui",
                                           {{"title_label", &TemplateBoxPrivate::title_label},
                                            {"action_button", &CvTestTemplateBox::action_button}});
            },
        .instance_init = [](CvTestTemplateBox* self) { gtk_widget_init_template(GTK_WIDGET(self)); },
    });
  });
}

// --- a template set from bytes ----------------------------------------------------------------

constexpr char kBytesTemplate[] = R"(<interface>
  <template class="CvTestBytesBox" parent="GtkBox">
    <child><object class="GtkEntry" id="entry"><property name="text">typed</property></object></child>
  </template>
</interface>)";

struct CvTestBytesBox {
  GtkBox parent_instance;
};
struct CvTestBytesBoxClass {
  GtkBoxClass parent_class;
};
struct BytesBoxPrivate {
  GtkEntry* entry = nullptr;
};
using BytesBoxDef = ClassDef<CvTestBytesBox, CvTestBytesBoxClass, BytesBoxPrivate>;

GType cv_test_bytes_box_get_type() {
  static TypeId id;
  return id.get([] {
    return BytesBoxDef::register_type(
        {"CvTestBytesBox", GTK_TYPE_BOX,
         [](CvTestBytesBoxClass* klass) {
           // The size leaves out the literal's terminating NUL, so the parser sees only the XML.
           // The bytes are not copied, which is fine for an array with static lifetime, and the
           // class keeps its own reference after ui drops this one.
           Unique<GBytes> ui(g_bytes_new_static(kBytesTemplate, sizeof kBytesTemplate - 1));
           set_template<BytesBoxDef>(GTK_WIDGET_CLASS(klass), ui.get(), {{"entry", &BytesBoxPrivate::entry}});
         },
         [](CvTestBytesBox* self) { gtk_widget_init_template(GTK_WIDGET(self)); }});
  });
}

class TemplateTest : public ::testing::Test {
 protected:
  // gtk_init_check returns FALSE without a display, where gtk_init would end the process, so the
  // failure can carry a readable message.
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << corvanes::testing::display_unavailable();
  }
};

// Reads back the id from the UI definition, which tells a member bound to the right element from
// one bound to another of the same type.
const char* object_id(gpointer object) { return gtk_buildable_get_name(GTK_BUILDABLE(object)); }

TEST_F(TemplateTest, BindsChildrenToPrivateAndInstanceMembers) {
  auto box = new_object<CvTestTemplateBox>(cv_test_template_box_get_type());
  TemplateBoxPrivate& p = TemplateBoxDef::priv(box.get());

  ASSERT_TRUE(GTK_IS_LABEL(p.title_label));
  EXPECT_STREQ(object_id(p.title_label), "title_label");
  EXPECT_STREQ(gtk_label_get_text(p.title_label), "Hello");
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(p.title_label)), GTK_WIDGET(box.get()));
  EXPECT_EQ(p.note, "private");  // constructed before the template filled its members

  ASSERT_TRUE(GTK_IS_BUTTON(box->action_button));
  EXPECT_STREQ(object_id(box->action_button), "action_button");
  EXPECT_STREQ(gtk_button_get_label(box->action_button), "_Go");

  // The caller owns the list cells but not the widgets in them, so g_list_free is the right
  // release. It is named here because FreeTraits has no entry for GList.
  Unique<GList, FreeWith<GList, g_list_free>> children(gtk_container_get_children(GTK_CONTAINER(box.get())));
  EXPECT_EQ(g_list_length(children.get()), 3u);  // the unbound entry is built all the same
}

// The inner scope destroys both boxes before the final check, so the counter goes from 2 back to
// 0. A box kept alive from another test would upset both counts.
TEST_F(TemplateTest, EachInstanceGetsItsOwnChildrenAndPrivateData) {
  {
    auto first = new_object<CvTestTemplateBox>(cv_test_template_box_get_type());
    auto second = new_object<CvTestTemplateBox>(cv_test_template_box_get_type());
    EXPECT_EQ(box_privates_alive, 2);
    EXPECT_NE(TemplateBoxDef::priv(first.get()).title_label, TemplateBoxDef::priv(second.get()).title_label);
    EXPECT_NE(first->action_button, second->action_button);
    // A new widget starts with a floating reference; this shows that new_object turned it into one
    // the holder owns.
    EXPECT_FALSE(g_object_is_floating(first.get()));
  }
  EXPECT_EQ(box_privates_alive, 0);
}

TEST_F(TemplateTest, TemplateFromBytes) {
  auto box = new_object<CvTestBytesBox>(cv_test_bytes_box_get_type());
  GtkEntry* entry = BytesBoxDef::priv(box.get()).entry;
  ASSERT_TRUE(GTK_IS_ENTRY(entry));
  EXPECT_STREQ(gtk_entry_get_text(entry), "typed");
  EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(entry)), GTK_WIDGET(box.get()));
}

TEST_F(TemplateTest, TheTemplateChildrenGoWithTheWidget) {
  GtkLabel* label = nullptr;
  {
    auto box = new_object<CvTestTemplateBox>(cv_test_template_box_get_type());
    label = TemplateBoxDef::priv(box.get()).title_label;
    // A weak pointer adds no reference, so the box alone keeps the label alive. GObject writes
    // NULL into the variable when the label goes, which is why it is declared outside the inner
    // scope.
    g_object_add_weak_pointer(G_OBJECT(label), reinterpret_cast<gpointer*>(&label));
  }
  EXPECT_EQ(label, nullptr);
}

}  // namespace
}  // namespace corvanes::glib
