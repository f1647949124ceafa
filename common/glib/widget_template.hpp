#pragma once

// Composite templates: set the template in the class initialiser and bind template objects by
// id to pointer members of the class's private struct or of its instance struct. GTK fills the
// members when the instance initialiser calls gtk_widget_init_template; they are not owned
// (the widget hierarchy owns the children).
//
//   glib::set_template<Def>(GTK_WIDGET_CLASS(klass), "/com/example/ui/about_dialog.ui",
//                           {{"logo", &Private::logo}, {"version", &Private::version}});

#include <gtk/gtk.h>

#include <cstddef>
#include <initializer_list>
#include <type_traits>

namespace corvanes::glib {
namespace detail {

// The byte offset of `member` in Owner, without constructing an Owner.
template <class Owner, class Member>
std::ptrdiff_t member_offset(Member Owner::*member) noexcept {
  union Storage {
    Storage() {}
    ~Storage() {}
    Owner owner;
  } storage;
  return reinterpret_cast<const char*>(&(storage.owner.*member)) - reinterpret_cast<const char*>(&storage.owner);
}

}  // namespace detail

// One bound template object: its id in the template and the member it fills. Def is the
// class's ClassDef.
template <class Def>
struct TemplateChild {
  template <class Owner, class Member>
  TemplateChild(const char* object_id, Member Owner::*member) noexcept : id(object_id) {
    static_assert(std::is_pointer_v<Member>, "a template child member is a plain pointer");
    if constexpr (std::is_same_v<Owner, typename Def::private_type>) {
      offset = Def::private_offset() + detail::member_offset(member);
    } else {
      static_assert(std::is_same_v<Owner, typename Def::instance_type>,
                    "a template child is a member of the private or the instance struct");
      offset = detail::member_offset(member);
    }
  }

  const char* id;
  std::ptrdiff_t offset = 0;
};

// Sets the class's template from a resource and binds `children` in the given order.
template <class Def>
void set_template(GtkWidgetClass* klass, const char* resource_path,
                  std::initializer_list<TemplateChild<Def>> children) {
  gtk_widget_class_set_template_from_resource(klass, resource_path);
  for (const TemplateChild<Def>& child : children)
    gtk_widget_class_bind_template_child_full(klass, child.id, FALSE, child.offset);
}

// Sets the class's template from UI definition bytes and binds `children` in the given order.
template <class Def>
void set_template(GtkWidgetClass* klass, GBytes* ui_definition, std::initializer_list<TemplateChild<Def>> children) {
  gtk_widget_class_set_template(klass, ui_definition);
  for (const TemplateChild<Def>& child : children)
    gtk_widget_class_bind_template_child_full(klass, child.id, FALSE, child.offset);
}

}  // namespace corvanes::glib
