#include <kainjow/mustache.hpp>

#include "base/mailer/notify.h"
#include "base/mailer/templates.h"

namespace skyvane::mailer {
namespace {

Result<std::string> templateText() {
  for (const auto& file : templates::Files()) {
    if (file.path == "tmpl/updates") return std::string(file.data);
  }
  return Fail(ErrorKind::NotFound, "template tmpl/updates is not built in");
}

std::string percentEncode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string UpdatesUrl(const std::string& serverUrl, const std::string& machineId) {
  std::string base = serverUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/packages/overview?server=" + percentEncode(machineId) + "&selected=updates";
}

Result<std::string> RenderUpdateMail(const std::string& serverUrl, const database::Server& server,
                                     const std::vector<database::Package>& packages) {
  auto text = templateText();
  if (!text) return std::unexpected(text.error());
  kainjow::mustache::mustache tmpl{*text};
  if (!tmpl.is_valid()) return Fail("template: content: " + tmpl.error_message());

  kainjow::mustache::list rows;
  for (const auto& p : packages) {
    kainjow::mustache::data row;
    row.set("name", p.name);
    row.set("installedVersion", p.installedVersion.value_or(""));
    row.set("mostRecentVersion", p.mostRecentVersion);
    rows.push_back(std::move(row));
  }
  kainjow::mustache::data values;
  values.set("hostname", server.hostname);
  values.set("packages", rows);
  values.set("updatesUrl", UpdatesUrl(serverUrl, server.machineId));
  std::string body = tmpl.render(values);
  if (!tmpl.is_valid()) return Fail("template: content: " + tmpl.error_message());
  return body;
}

}  // namespace skyvane::mailer
