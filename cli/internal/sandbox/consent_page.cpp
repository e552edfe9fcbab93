/*
 * Builds complete HTML responses for the consent form and for a sign-in that has failed. Both go
 * through page, which adds the headers and the frame of the document; the callers escape outside
 * text with escapeHTML before handing it over.
 */
#include "cli/internal/sandbox/consent_page.h"

#include <fmt/format.h>

namespace quorvel::sandbox {

namespace {

constexpr std::string_view kStyle =
    "body{font-family:system-ui,sans-serif;max-width:34em;margin:3em auto;padding:0 1em;"
    "line-height:1.45}code{word-break:break-all}button{font-size:1em;padding:.45em 1.4em;"
    "margin-right:.8em}";

// title and body are inserted as they are, so they must already be valid HTML.
httpserver::Response page(int status, std::string_view title, const std::string& body) {
  httpserver::Response r;
  r.status = status;
  r.headers.set("Content-Type", "text/html; charset=utf-8");
  r.headers.set("Cache-Control", "no-store");
  r.headers.set("X-Frame-Options", "DENY");
  // 'unsafe-inline' is needed for the style element in the head. default-src does not govern form
  // submission, so the consent form can still be posted.
  r.headers.set("Content-Security-Policy",
                "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
  r.headers.set("Referrer-Policy", "no-referrer");
  r.body = fmt::format(
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>{}</title><style>{}</style></head>\n<body>\n<h1>{}</h1>\n{}</body></html>\n",
      title, kStyle, title, body);
  return r;
}

std::string_view modeWords(std::string_view mode) {
  if (mode == "read_write") return "read and change data";
  if (mode == "off") return "none (MCP access is turned off for you)";
  // Any other mode text, an empty one included, gets these words too.
  return "read data only";
}

}  // namespace

std::string escapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Going byte by byte means that the & of a reference just written is not escaped again. Text
  // must pass through here only once, or "&lt;" would show up literally.
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

httpserver::Response consentPage(const ConsentView& v) {
  // client and back hold markup around text that is already escaped, so they go into the form
  // below without another escapeHTML.
  std::string client = v.clientName.empty() ? "An application that gave no name"
                                            : "<strong>" + escapeHTML(v.clientName) + "</strong>";
  std::string back = fmt::format("<code>{}</code>", escapeHTML(v.redirectHost));
  if (v.loopbackRedirect) back += ", a program on this computer";
  std::string body = fmt::format(
      "<p>Signed in to the Quorvel sandbox as <strong>{}</strong> ({}).</p>\n"
      "<p>{} asks to use Quorvel as you through the MCP endpoint <code>{}</code>. "
      "It gets your MCP access: {}.</p>\n"
      "<p>The name is the application's own; after you answer, your browser goes back to {}.</p>\n"
      "<form method=\"post\" action=\"/authorize\">\n"
      "<input type=\"hidden\" name=\"consent\" value=\"{}\">\n"
      "<button type=\"submit\" name=\"decision\" value=\"allow\">Allow</button>\n"
      "<button type=\"submit\" name=\"decision\" value=\"deny\">Deny</button>\n"
      "</form>\n",
      escapeHTML(v.userName), escapeHTML(v.userEmail), client, escapeHTML(v.resource),
      modeWords(v.mode), back, escapeHTML(v.ticket));
  return page(200, "Allow access to Quorvel?", body);
}

httpserver::Response consentProblem(int status, const std::string& message) {
  // message is plain text; markup in it would be shown, not applied.
  return page(status, "This sign-in cannot go on",
              fmt::format("<p>{}</p>\n<p>Nothing was granted.</p>\n", escapeHTML(message)));
}

}  // namespace quorvel::sandbox
