#include "cgi/response.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cgi/form_input.h"
#include "platform/platform.h"
#include "store/ascii_case.h"
#include "store/sjis.h"

namespace tlv {
namespace {

bool g_headers_sent = false;

bool env_contains(const char* name, std::string_view needle) {
  std::optional<std::string> v = platform::get_env(name);
  return v && v->find(needle) != std::string::npos;
}

bool env_sjis_contains(const char* name, const char* needle) {
  std::optional<std::string> v = platform::get_env(name);
  return v && sjis_find(*v, needle) != std::string::npos;
}

// Netscape Enterprise, Oracle Web and iPlanet resolve a relative Location
// against the server root, so the program's directory goes in front.
std::string server_prefix() {
  std::optional<std::string> software = platform::get_env("SERVER_SOFTWARE");
  if (!software) return {};
  const std::string& s = *software;
  auto has = [&s](const char* t) { return s.find(t) != std::string::npos; };
  bool needs = (has("Netscape") && has("Enterprise")) || (has("Oracle") && has("Web")) ||
               has("iPlanet");
  if (!needs) return {};
  std::optional<std::string> script = platform::get_env("SCRIPT_NAME");
  if (!script) return {};
  std::size_t slash = script->rfind('/');
  if (slash == std::string::npos) return {};
  return script->substr(0, slash + 1);
}

bool is_scheme_start(std::string_view t) {
  // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  auto alpha = [](unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  if (t.empty() || !alpha(static_cast<unsigned char>(t[0]))) return false;
  for (std::size_t i = 1; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

int cgi_write(std::string_view bytes) {
  if (bytes.empty()) return 0;
  return platform::stdout_write(bytes) == platform::Err::None ? 0 : kShortWrite;
}

int cgi_write(const char* bytes, std::size_t length) {
  return cgi_write(std::string_view(bytes, length));
}

int cgi_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return kShortWrite;
  }
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, ap2);
  va_end(ap2);
  text.resize(static_cast<std::size_t>(n));
  return cgi_write(text);
}

int str_copy_bounded(std::string_view text, std::string& out, std::size_t size) {
  if (text.size() >= size) return kDoesNotFit;
  out.assign(text);
  return 0;
}

bool http_headers_sent() { return g_headers_sent; }
void http_reset_headers() { g_headers_sent = false; }

int http_print_no_cache() {
  if (g_headers_sent) return 0;
  return cgi_write("Expires: 0\nPragma: no-cache\nCache-Control: no-store\n");
}

int http_print_content_type() {
  if (g_headers_sent) return 0;
  int rc = 0;
  std::optional<std::string> agent = platform::get_env("HTTP_USER_AGENT");
  if (agent) {
    // Two old browsers cached pages they must not; the tests are
    // independent, so an agent matching both gets the lines twice.
    if (agent->find("MSIE 3") != std::string::npos && http_print_no_cache() != 0) rc = kShortWrite;
    if (agent->find("MSIE 4") != std::string::npos && agent->find("Mac") != std::string::npos &&
        http_print_no_cache() != 0)
      rc = kShortWrite;
  }
  if (cgi_write("Content-Type: text/html\n\n") != 0) rc = kShortWrite;
  g_headers_sent = true;
  return rc;
}

int http_print_redirect(std::string_view target) {
  if (g_headers_sent) return 0;
  if (target.find_first_of("\r\n") != std::string_view::npos) return kUnsafeRedirect;
  std::string t(target);
  sjis_truncate(t, kRedirectTargetMax);
  std::string out = "Status: 302 Moved Temporarily\nLocation: ";
  out += t;
  out += "\n\n";
  g_headers_sent = true;
  return cgi_write(out);
}

int http_redirect(std::string_view extra_query, std::string_view url) {
  std::string target = server_prefix();
  if (!extra_query.empty()) {
    if (!url.empty()) {
      target += url;
      if (url.back() != '?') target += '&';
    } else {
      target += '?';
    }
    target += extra_query;
  } else {
    target += url;
  }
  return http_print_redirect(target);
}

bool http_is_safe_redirect_target(std::string_view target) {
  for (char c : target)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  std::size_t i = 0;
  while (i < target.size() && target[i] == ' ') ++i;
  std::string_view t = target.substr(i);
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (t.size() >= 2 && slash(t[0]) && slash(t[1])) return false;
  return !is_scheme_start(t);
}

namespace {

// "host[:port]" of an absolute http or https URL, lower case; empty when the
// text is none. A default port is dropped, so both sides compare alike.
std::string url_authority(std::string_view url) {
  const std::string text = ascii_lowered(url);
  std::string_view rest = text;
  std::string_view default_port;
  if (rest.rfind("http://", 0) == 0) {
    rest.remove_prefix(7);
    default_port = ":80";
  } else if (rest.rfind("https://", 0) == 0) {
    rest.remove_prefix(8);
    default_port = ":443";
  } else {
    return {};
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return {};  // user info hides the host
  if (authority.size() > default_port.size() &&
      authority.substr(authority.size() - default_port.size()) == default_port)
    authority.remove_suffix(default_port.size());
  return std::string(authority);
}

// The host of "host[:port]", a bracketed IPv6 address kept whole.
std::string_view host_of(std::string_view authority) {
  std::size_t from = 0;
  if (!authority.empty() && authority[0] == '[') {
    from = authority.find(']');
    if (from == std::string_view::npos) return authority;
  }
  return authority.substr(0, authority.find(':', from));
}

void drop_default_port(std::string& authority) {
  for (std::string_view port : {":80", ":443"}) {
    if (authority.size() > port.size() &&
        authority.compare(authority.size() - port.size(), port.size(), port) == 0)
      authority.resize(authority.size() - port.size());
  }
}

struct OwnAuthority {
  std::string text;        // lower case, a default port dropped
  bool port_given = false;  // the request named a port at all
};

// The request's own "host[:port]": HTTP_HOST, else SERVER_NAME and SERVER_PORT.
OwnAuthority own_authority() {
  OwnAuthority own;
  std::optional<std::string> host = platform::get_env("HTTP_HOST");
  if (host && !host->empty()) {
    own.text = *host;
  } else {
    own.text = platform::get_env("SERVER_NAME").value_or("");
    std::string port = platform::get_env("SERVER_PORT").value_or("");
    if (!port.empty()) own.text += ":" + port;
  }
  own.text = ascii_lowered(own.text);
  own.port_given = host_of(own.text).size() != own.text.size();
  drop_default_port(own.text);
  return own;
}

}  // namespace

bool http_is_cross_site_request() {
  std::optional<std::string> source = platform::get_env("HTTP_ORIGIN");
  if (!source || source->empty()) source = platform::get_env("HTTP_REFERER");
  if (!source || source->empty()) return false;
  const std::string from = url_authority(*source);
  if (from.empty()) return true;
  const OwnAuthority own = own_authority();
  // Servers and proxies that pass the host without its port (nginx's stock
  // fastcgi_params, "Host $host") leave only the host to compare.
  if (!own.port_given) return host_of(from) != own.text;
  return from != own.text;
}

bool http_request_is_post() { return platform::get_env("REQUEST_METHOD").value_or("") == "POST"; }

int http_redirect_to_field(const FormInput& form, std::string_view field_name,
                           std::string_view extra_query) {
  int i = cgi_find_field(field_name, form);
  if (i < 0) return 0;
  const std::string& url = form.values[static_cast<std::size_t>(i)];
  if (!http_is_safe_redirect_target(url)) return 0;
  return http_redirect(extra_query, url);
}

bool http_is_mac_msie() {
  return env_sjis_contains("HTTP_USER_AGENT", "MSIE") && env_sjis_contains("HTTP_USER_AGENT", "Mac");
}

bool http_is_iis_above_5() {
  std::optional<std::string> software = platform::get_env("SERVER_SOFTWARE");
  if (!software || sjis_find(*software, "IIS") == std::string::npos) return false;
  std::size_t slash = software->find('/');
  if (slash == std::string::npos) return false;
  std::string version = software->substr(slash + 1);
  version = version.substr(0, version.find('.'));
  return std::atoi(version.c_str()) >= 6;
}

bool http_is_msie_not_opera() {
  return env_contains("HTTP_USER_AGENT", "MSIE") && !env_contains("HTTP_USER_AGENT", "Opera");
}

bool http_is_netscape6_or_7() {
  return env_contains("HTTP_USER_AGENT", "Netscape6") || env_contains("HTTP_USER_AGENT", "Netscape/7");
}

bool http_is_opera() { return env_contains("HTTP_USER_AGENT", "Opera"); }

bool http_is_netscape4() {
  return env_contains("HTTP_USER_AGENT", "Mozilla/4") && !env_contains("HTTP_USER_AGENT", "MSIE");
}

}  // namespace tlv
