// The few HTML pages the service shows in a browser (sign-in for the desktop
// app, email confirmation), in one look.
#pragma once

#include <string>

#include "http_server.h"

namespace quillora::service {

std::string html_escape(const std::string& text);

// A page with one card; `card` is HTML whose outside text is already escaped.
// `form_action`: the card is a form posting there, else a plain block.
Response html_page(int status, const std::string& title, const std::string& card, const std::string& form_action = "");

}  // namespace quillora::service
