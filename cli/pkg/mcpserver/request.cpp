#include "cli/pkg/mcpserver/request.h"

#include "cli/pkg/mcpserver/version.h"

namespace mcpserver {
namespace {

const Json& nullJson() {
  static const Json null;
  return null;
}

}  // namespace

Request::Request(const Json& message, const RequestMeta& meta)
    : params_(&nullJson()), meta_(&meta) {
  if (auto it = message.find("method"); it != message.end() && it->is_string()) {
    method_ = it->get_ref<const std::string&>();
  }
  if (auto it = message.find("id"); it != message.end()) id_ = &*it;
  if (auto it = message.find("params"); it != message.end() && it->is_object()) params_ = &*it;
  if (!params_->is_object()) return;
  if (auto it = params_->find("_meta"); it != params_->end() && it->is_object()) {
    requestMeta_ = &*it;
    auto version = it->find(std::string(kMetaProtocolVersion));
    if (version != it->end() && version->is_string()) {
      protocolVersion_ = version->get_ref<const std::string&>();
      modern_ = isModernVersion(protocolVersion_);
    }
  }
}

std::string_view Request::stringParam(const char* name) const {
  if (!params_->is_object()) return {};
  auto it = params_->find(name);
  if (it == params_->end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

std::string_view Request::toolName() const { return stringParam("name"); }
std::string_view Request::uri() const { return stringParam("uri"); }

}  // namespace mcpserver
