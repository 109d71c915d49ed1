#include "platform/gtk/input_method.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace tallow::platform::gtk {
namespace {

std::vector<std::string> split_list(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    const std::string_view item = list.substr(0, colon);
    if (!item.empty()) out.emplace_back(item);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return out;
}

// The GTK modules of the framework XMODIFIERS names ("@im=fcitx5" → fcitx5, fcitx): its lower-case
// name, which is the module's id for ibus, fcitx, uim and scim; fcitx 5 answers to either name.
std::vector<std::string> framework_modules(std::string_view xmodifiers) {
  const std::size_t at = xmodifiers.find("@im=");
  if (at == std::string_view::npos) return {};
  std::string name(xmodifiers.substr(at + 4));
  name.erase(std::find_if(name.begin(), name.end(),
                          [](unsigned char c) { return c == '@' || std::isspace(c); }),
             name.end());
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
  if (!plain || name == "none" || name == "xim") return {};
  if (name == "fcitx5") return {"fcitx5", "fcitx"};
  if (name == "fcitx") return {"fcitx", "fcitx5"};
  return {name};
}

std::string join_list(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ':';
    out += item;
  }
  return out;
}

std::string_view env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

std::optional<std::string> input_methods_without_xim(std::string_view named,
                                                     std::string_view xmodifiers) {
  const std::vector<std::string> items = split_list(named);
  if (!items.empty() && std::find(items.begin(), items.end(), "xim") == items.end())
    return std::nullopt;
  std::vector<std::string> out;
  const auto add = [&out](const std::string& item) {
    if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
  };
  bool replaced = items.empty();
  for (const std::string& item : items) {
    if (item != "xim") {
      add(item);
    } else if (!replaced) {
      for (const std::string& m : framework_modules(xmodifiers)) add(m);
      replaced = true;
    }
  }
  if (items.empty())
    for (const std::string& m : framework_modules(xmodifiers)) add(m);
  add(std::string(kSimpleInputMethod));
  return join_list(out);
}

void keep_environment_off_xim() {
  const std::string_view named = env_or_empty("GTK_IM_MODULE");
  if (named.empty()) return;  // GTK goes on to the desktop's setting and the locale
  if (const auto list = input_methods_without_xim(named, env_or_empty("XMODIFIERS")))
    g_setenv("GTK_IM_MODULE", list->c_str(), TRUE);
}

void keep_settings_off_xim() {
  // What GTK picks for a new input context, from the environment, the desktop's setting and the
  // locale in turn; asked of a context of our own, as nothing else tells it. The context picks
  // its module on first use; a reset is a use that needs no window.
  GtkIMContext* probe = gtk_im_multicontext_new();
  gtk_im_context_reset(probe);
  const char* id = gtk_im_multicontext_get_context_id(GTK_IM_MULTICONTEXT(probe));
  const bool xim = id != nullptr && std::string_view(id) == "xim";
  g_object_unref(probe);
  if (!xim) return;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gchar* setting = nullptr;
  g_object_get(settings, "gtk-im-module", &setting, nullptr);
  const std::string named = setting == nullptr ? std::string() : std::string(setting);
  g_free(setting);
  const auto list = input_methods_without_xim(named, env_or_empty("XMODIFIERS"));
  g_object_set(settings, "gtk-im-module",
               list ? list->c_str() : std::string(kSimpleInputMethod).c_str(), nullptr);
}

}  // namespace tallow::platform::gtk
