// consent_page: the pages the sandbox's authorization endpoint shows a person in a browser: the
// consent page (who is signed in, which application asks, where the browser goes next, Allow and
// Deny) and the page that says why a sign-in cannot go on.
//
// Every text from outside (the client's name, a redirect host) is written HTML-escaped. The
// pages forbid framing, scripts and caching, so another site can neither overlay them nor
// replay them. Pure functions; safe from any thread.
#pragma once

#include <string>

#include "cli/pkg/httpserver/message.h"

namespace quorvel::sandbox {

struct ConsentView {
  std::string ticket;      // names this sign-in when the form is sent back; one answer only
  std::string clientName;  // as the client registered it (unchecked); may be empty
  std::string redirectHost;
  bool loopbackRedirect = false;  // the browser goes back to a program on this computer
  std::string resource;           // the MCP endpoint the access is for
  std::string userName, userEmail;
  std::string mode;  // the user's MCP access: "read_write", "read_only", "off"
};

// 200 with the form that POSTs `consent` (the ticket) and `decision` ("allow" or "deny") to
// /authorize.
httpserver::Response consentPage(const ConsentView& view);

// `status` with a page that tells `message` and says that nothing was granted.
httpserver::Response consentProblem(int status, const std::string& message);

// `s` with & < > " ' written as character references.
std::string escapeHTML(std::string_view s);

}  // namespace quorvel::sandbox
