#include "lib/http/precompressed.h"

#include <array>
#include <memory>
#include <unordered_map>

#include "lib/http/accept_encoding.h"
#include "lib/http/conditional.h"
#include "lib/http/content_type.h"
#include "lib/http/entity_tag.h"

namespace skyvane::http {
namespace {

// One way to send a file: its coding ("" for none), bytes and entity tag.
struct Form {
  std::string coding;
  std::string_view body;
  std::string etag;
};

struct Entry {
  std::string contentType;
  Form identity;
  std::vector<Form> coded;  // at most two, in the server's order of preference
};

Entry entryFor(const PrecompressedFile& file) {
  Entry entry;
  entry.contentType = TypeByExtension(file.path);
  if (entry.contentType.empty()) entry.contentType = DetectContentType(file.data);
  entry.identity = {"", file.data, ContentTag(file.data)};
  // A coded form's tag is the content's with the coding added: the same version, another form.
  const std::string bare = entry.identity.etag.substr(0, entry.identity.etag.size() - 1);
  for (const CodedForm& form : file.coded) {
    // Below nine tenths of the original, a form pays for the client's decoding.
    if (form.body.size() >= file.data.size() / 10 * 9 || entry.coded.size() == 2) continue;
    entry.coded.push_back({form.coding, form.body, bare + "-" + form.coding + "\""});
  }
  return entry;
}

const Form& chooseForm(const Entry& entry, const Request& r) {
  std::array<std::string_view, 2> codings;
  for (std::size_t i = 0; i < entry.coded.size(); ++i) codings[i] = entry.coded[i].coding;
  const std::string_view chosen =
      ChooseEncoding(r.Header("Accept-Encoding"), std::span(codings.data(), entry.coded.size()));
  for (const Form& form : entry.coded) {
    if (form.coding == chosen) return form;
  }
  return entry.identity;
}

void serve(const Entry& entry, Request& r, ResponseWriter& w) {
  const Form& form = chooseForm(entry, r);
  w.Header().Set("Etag", form.etag);
  switch (CheckPreconditions(r, form.etag, {})) {
    case Precondition::NotModified:
      return w.WriteHeader(StatusNotModified);
    case Precondition::PreconditionFailed:
      return w.WriteHeader(StatusPreconditionFailed);
    case Precondition::Proceed:
      break;
  }
  if (!form.coding.empty()) w.Header().Set("Content-Encoding", form.coding);
  w.Header().Set("Content-Type", entry.contentType);
  w.Header().Set("Content-Length", std::to_string(form.body.size()));
  w.WriteHeader(StatusOK);
  if (r.method != "HEAD") w.Write(form.body);
}

}  // namespace

Handler PrecompressedFiles(std::vector<PrecompressedFile> files, Handler next) {
  auto table = std::make_shared<std::unordered_map<std::string, Entry>>();
  for (const PrecompressedFile& file : files) table->emplace("/" + file.path, entryFor(file));
  return [table = std::shared_ptr<const std::unordered_map<std::string, Entry>>(std::move(table)),
          next = std::move(next)](Request& r, ResponseWriter& w) {
    const auto it = table->find(r.path);
    if (it == table->end() || (r.method != "GET" && r.method != "HEAD")) return next(r, w);
    if (!it->second.coded.empty()) w.Header().Set("Vary", "Accept-Encoding");
    if (r.headers.Has("Range")) return next(r, w);
    serve(it->second, r, w);
  };
}

}  // namespace skyvane::http
