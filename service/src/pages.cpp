/*
 * Builds the service's browser pages as one self-contained string: html_page sets a title and a
 * ready-made card into a fixed shell with inline styles, using html_escape for the text it must
 * escape itself.
 */
#include "pages.h"

namespace quillora::service {

// One pass over the input, so the ampersands of entities written here are not escaped again.
// Escaping twice does change the text: "<" becomes "&lt;", then "&amp;lt;". Both quote characters
// are covered, so the result also fits inside a quoted attribute.
std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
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

Response html_page(int status, const std::string& title, const std::string& card, const std::string& form_action) {
  // Here and for the closing tag the same test decides, so the pair matches. title and form_action
  // are escaped in this function and must arrive raw.
  auto open = form_action.empty() ? std::string("<main class=\"card\">")
                                  : "<form class=\"card\" method=\"post\" action=\"" + html_escape(form_action) + "\">";
  auto close = form_action.empty() ? "</main>" : "</form>";
  std::string body = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>)" + html_escape(title) +
                     R"(</title>
<style>
body{font-family:system-ui,sans-serif;background:#101218;color:#e8e9ee;display:grid;place-items:center;min-height:100vh;margin:0}
.card{background:#1a1d26;padding:32px;border-radius:14px;width:320px;display:grid;gap:12px}
h1{font-size:20px;margin:0 0 8px}input{padding:10px;border-radius:8px;border:1px solid #333a4a;background:#0f1117;color:inherit}
button{padding:10px;border:0;border-radius:8px;background:#6c8cff;color:#fff;font-weight:600;cursor:pointer}
.error{color:#ff8a8a;font-size:14px}.note{color:#9aa0b4;font-size:13px}
</style></head><body>
)" + open + "\n<h1>" +
                     html_escape(title) + "</h1>\n" + card + "\n" + close + "</body></html>\n";
  return Response{.status = status, .content_type = "text/html; charset=utf-8", .body = body};
}

}  // namespace quillora::service
