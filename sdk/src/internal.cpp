/*
 * Implements the helpers that the records and object classes rest on: host checks, erasing of
 * secrets, counting of live instances, tracing, argument recording and property storage. Live
 * counts sit in one table under one mutex, which the counters and the two C query functions lock
 * for their whole run. Argument builders turn each value into text and append it to a list that
 * the caller finally takes. Property writes from the typed setters all pass through
 * PropertyBag::set, which decides whether anything changed and notifies, while force_property goes
 * through the class's own setter.
 */
#include "internal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "vyx-standin/control.h"

namespace vyx::standin {

bool valid_host(const char *host) noexcept {
  if (!host || !*host) return false;
  for (const char *p = host; *p; ++p) {
    // Plain char may be signed, and a UTF-8 byte such as 0xc3 would then be negative and count as
    // a control character.
    auto c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

void wipe(std::string &text) noexcept {
  // Writes through a volatile pointer must be carried out, so the compiler cannot drop them as
  // dead stores before the text is released.
  volatile char *bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  // Clearing comes last because the loop depends on the size.
  text.clear();
}

void wipe(std::optional<std::string> &text) noexcept {
  if (text) wipe(*text);
  // Leaves the value absent rather than present and empty.
  text.reset();
}

void wipe_bytes(void *data, std::size_t size) noexcept {
  if (!data) return;
  volatile char *bytes = static_cast<char *>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

void wipe_free(char *text) noexcept {
  if (!text) return;
  // The length is measured up to the first NUL, so anything after it in the buffer is not
  // overwritten.
  wipe_bytes(text, std::strlen(text));
  g_free(text);
}

// ---- Live instances -------------------------------------------------------------------------

namespace {

// Created on first use, so records built during static initialisation can already lock it.
std::mutex &live_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, long, std::less<>> &live_table() {
  // The table is never destroyed, so records that die during program exit can still look up their
  // entry. The transparent comparator lets find take a C string without building a std::string.
  static auto *table = new std::map<std::string, long, std::less<>>();
  return *table;
}

}  // namespace

void live_add(const char *type_name) noexcept {
  std::lock_guard lock(live_mutex());
  auto &table = live_table();
  auto it = table.find(type_name);
  // A type gets its entry with the first instance and keeps it after the count returns to zero.
  if (it == table.end()) it = table.emplace(type_name, 0).first;
  ++it->second;
}

void live_remove(const char *type_name) noexcept {
  std::lock_guard lock(live_mutex());
  auto &table = live_table();
  auto it = table.find(type_name);
  // An unknown name is ignored and a count never drops below zero.
  if (it != table.end() && it->second > 0) --it->second;
}

}  // namespace vyx::standin

guint vyx_standin_live_count(const char *type_name) {
  using namespace vyx::standin;
  std::lock_guard lock(live_mutex());
  long total = 0;
  for (const auto &[name, count] : live_table()) {
    // A NULL name matches every entry: with counts of 2 and 1 the result is 3. A name without an
    // entry gives 0.
    if (!type_name || name == type_name) total += count;
  }
  return static_cast<guint>(total);
}

char *vyx_standin_live_describe(void) {
  using namespace vyx::standin;
  std::lock_guard lock(live_mutex());
  std::string text;
  for (const auto &[name, count] : live_table()) {
    // Types whose instances are all gone are left out, so the text is empty when nothing is live.
    // Otherwise it reads like "A=2 B=1", sorted by name, and the caller frees it with g_free.
    if (count == 0) continue;
    if (!text.empty()) text += ' ';
    text += name + "=" + std::to_string(count);
  }
  return g_strdup(text.c_str());
}

namespace vyx::standin {

// ---- Diagnostics ----------------------------------------------------------------------------

void trace(const char *format, ...) {
  // Read once, at the first call; later changes to the environment have no effect. Being set is
  // enough, whatever the value.
  static const bool enabled = g_getenv("VYX_STANDIN_TRACE") != nullptr;
  if (!enabled) return;
  va_list args;
  va_start(args, format);
  OwnedChars line(g_strdup_vprintf(format, args));
  va_end(args);
  std::fprintf(stderr, "vyx-standin: %s\n", line.get());
}

// ---- Call arguments -------------------------------------------------------------------------

Args &Args::text(const char *name, const char *value) {
  // Keeps a copy of the text along with the original address. The address is not owned and may
  // dangle once the caller frees the string.
  arguments_.push_back({name, opt(value), value});
  return *this;
}

Args &Args::secret(const char *name, const char *value) {
  arguments_.push_back(
      {name, value ? std::optional<std::string>("<blanked>") : std::nullopt, nullptr});
  return *this;
}

Args &Args::number(const char *name, long long value) {
  arguments_.push_back({name, std::to_string(value), nullptr});
  return *this;
}

Args &Args::unsigned_number(const char *name, unsigned long long value) {
  arguments_.push_back({name, std::to_string(value), nullptr});
  return *this;
}

Args &Args::real(const char *name, double value) {
  char buffer[G_ASCII_DTOSTR_BUF_SIZE];
  // Always writes a period as the decimal separator, so recorded text does not vary with the
  // locale.
  g_ascii_dtostr(buffer, sizeof buffer, value);
  arguments_.push_back({name, std::string(buffer), nullptr});
  return *this;
}

Args &Args::boolean(const char *name, gboolean value) {
  arguments_.push_back({name, std::string(value ? "true" : "false"), nullptr});
  return *this;
}

Args &Args::pointer(const char *name, const void *value, std::string description) {
  arguments_.push_back(
      {name, value ? std::optional<std::string>(std::move(description)) : std::nullopt, value});
  return *this;
}

Args &Args::object(const char *name, gpointer value) {
  // For NULL the description is "object" here, but pointer() then discards it and records the
  // value as absent.
  std::string description = value && G_IS_OBJECT(value) ? G_OBJECT_TYPE_NAME(value) : "object";
  return pointer(name, value, std::move(description));
}

Args &Args::bytes(const char *name, GBytes *value) {
  std::string description;
  if (value) {
    gsize size = 0;
    const auto *data = static_cast<const guchar *>(g_bytes_get_data(value, &size));
    description = std::to_string(size) + " bytes:";
    // Shows at most the first 32 bytes: three bytes 1, 2 and 255 become "3 bytes: 01 02 ff", and
    // longer data ends in " ...".
    for (gsize i = 0; i < size && i < 32; ++i) {
      // Room for a blank, two hex digits and the closing NUL.
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", data[i]);
      description += hex;
    }
    if (size > 32) description += " ...";
  }
  return pointer(name, value, std::move(description));
}

Args &Args::strv(const char *name, const char *const *value) {
  std::string description = "[";
  // An empty list gives "[]" and two entries give "[a, b]". A NULL list skips the loop and is
  // recorded as absent by pointer().
  for (auto p = value; p && *p; ++p) {
    if (p != value) description += ", ";
    description += *p;
  }
  description += "]";
  return pointer(name, value, std::move(description));
}

// ---- Property storage -----------------------------------------------------------------------

PropertyBag::PropertyBag(GParamSpec **pspecs, guint n_pspecs) : pspecs_(pspecs) {
  values_.resize(n_pspecs);
  // GObject property ids start at 1, so slot 0 stays uninitialised and the destructor skips it as
  // well.
  for (guint id = 1; id < n_pspecs; ++id) {
    GValue *value = &values_[id];
    *value = G_VALUE_INIT;
    g_value_init(value, G_PARAM_SPEC_VALUE_TYPE(pspecs[id]));
    g_param_value_set_default(pspecs[id], value);
  }
}

PropertyBag::~PropertyBag() {
  for (guint id = 1; id < values_.size(); ++id) g_value_unset(&values_[id]);
}

const GValue *PropertyBag::get(guint id) const {
  // An id outside the installed range is a programming error and aborts.
  g_assert(id > 0 && id < values_.size());
  return &values_[id];
}

// The target must already be initialised with a compatible type, as g_value_copy requires.
void PropertyBag::get(guint id, GValue *out) const { g_value_copy(get(id), out); }

bool PropertyBag::set(GObject *owner, guint id, const GValue *value) {
  g_assert(id > 0 && id < values_.size());
  GParamSpec *pspec = pspecs_[id];
  GValue *stored = &values_[id];
  // An equal value is neither stored nor announced.
  if (g_param_values_cmp(pspec, stored, value) == 0) return false;
  g_value_copy(value, stored);
  // Notifies after storing, so handlers that read the property see the new value. Without an owner
  // the change is silent.
  if (owner) g_object_notify_by_pspec(owner, pspec);
  return true;
}

namespace {

// Shared body of the typed setters: builds a temporary value of the property's declared type, lets
// `fill` write it, and passes it to PropertyBag::set, which keeps its own copy. The setter must
// fit the declared type, since GLib refuses to write, say, an int into a string value.
template <typename Fill>
bool set_typed(PropertyBag &bag, GObject *owner, guint id, GParamSpec *pspec, Fill fill) {
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(pspec));
  fill(&value);
  bool changed = bag.set(owner, id, &value);
  g_value_unset(&value);
  return changed;
}

}  // namespace

bool PropertyBag::set_boolean(GObject *owner, guint id, gboolean v) {
  return set_typed(*this, owner, id, pspecs_[id], [&](GValue *x) { g_value_set_boolean(x, v); });
}
bool PropertyBag::set_int(GObject *owner, guint id, gint v) {
  return set_typed(*this, owner, id, pspecs_[id], [&](GValue *x) { g_value_set_int(x, v); });
}
bool PropertyBag::set_uint(GObject *owner, guint id, guint v) {
  return set_typed(*this, owner, id, pspecs_[id], [&](GValue *x) { g_value_set_uint(x, v); });
}
bool PropertyBag::set_int64(GObject *owner, guint id, gint64 v) {
  return set_typed(*this, owner, id, pspecs_[id], [&](GValue *x) { g_value_set_int64(x, v); });
}
bool PropertyBag::set_uint64(GObject *owner, guint id, guint64 v) {
  return set_typed(*this, owner, id, pspecs_[id], [&](GValue *x) { g_value_set_uint64(x, v); });
}
bool PropertyBag::set_double(GObject *owner, guint id, gdouble v) {
  return set_typed(*this, owner, id, pspecs_[id], [&](GValue *x) { g_value_set_double(x, v); });
}
bool PropertyBag::set_enum(GObject *owner, guint id, gint v) {
  return set_typed(*this, owner, id, pspecs_[id], [&](GValue *x) { g_value_set_enum(x, v); });
}
bool PropertyBag::set_string(GObject *owner, guint id, const char *v) {
  return set_typed(*this, owner, id, pspecs_[id], [&](GValue *x) { g_value_set_string(x, v); });
}
bool PropertyBag::set_boxed(GObject *owner, guint id, gconstpointer v) {
  return set_typed(*this, owner, id, pspecs_[id], [&](GValue *x) { g_value_set_boxed(x, v); });
}
bool PropertyBag::set_variant(GObject *owner, guint id, GVariant *v) {
  // Setting the temporary value sinks a floating variant, so the caller must not use one
  // afterwards without holding a reference.
  return set_typed(*this, owner, id, pspecs_[id], [&](GValue *x) { g_value_set_variant(x, v); });
}

bool force_property(GObject *object, const char *name, const GValue *value) {
  if (!G_IS_OBJECT(object) || !name || !value) return false;
  GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
  if (!pspec) {
    g_warning("%s has no property \"%s\"", G_OBJECT_TYPE_NAME(object), name);
    return false;
  }
  GValue converted = G_VALUE_INIT;
  g_value_init(&converted, G_PARAM_SPEC_VALUE_TYPE(pspec));
  if (!g_value_transform(value, &converted)) {
    g_warning("Cannot set property \"%s\" of %s from a value of type %s", name,
              G_OBJECT_TYPE_NAME(object), G_VALUE_TYPE_NAME(value));
    g_value_unset(&converted);
    return false;
  }
  // Brings the value within the property's limits: 15 for a range of 0 to 10 becomes 10.
  g_param_value_validate(pspec, &converted);
  // Calls the setter of the class that installed the property, since ids have meaning only there.
  // Going past g_object_set_property avoids its checks of the flags.
  auto *klass = static_cast<GObjectClass *>(g_type_class_peek(pspec->owner_type));
  // Notification handlers may drop the last outside reference, so the object is held during the
  // call.
  g_object_ref(object);
  klass->set_property(object, pspec->param_id, &converted, pspec);
  g_object_unref(object);
  g_value_unset(&converted);
  return true;
}

}  // namespace vyx::standin
