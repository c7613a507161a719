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

// "//host" or "/\\host" (a backslash counts as a slash, as browsers read it),
// after the blanks and tabs a header value may begin with: another site.
bool names_another_host(std::string_view target) {
  std::size_t i = 0;
  while (i < target.size() && (target[i] == ' ' || target[i] == '\t')) ++i;
  auto slash = [](char c) { return c == '/' || c == '\\'; };
  return target.size() >= i + 2 && slash(target[i]) && slash(target[i + 1]);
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
  // Checked here, after every prefix was put in front: "/" and "/x" make "//x".
  if (names_another_host(target)) return kUnsafeRedirect;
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
  if (names_another_host(target)) return false;
  std::size_t i = 0;
  while (i < target.size() && target[i] == ' ') ++i;
  return !is_scheme_start(target.substr(i));
}

namespace {

// Scheme, host and port of a site; the port is empty when not named.
struct SiteAddress {
  std::string scheme;  // "http", "https", or empty when not told
  std::string host;    // lower case; a bracketed IPv6 address kept whole
  std::string port;    // decimal digits, or empty
};

bool all_digits(std::string_view t) {
  return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
}

// Splits "host[:port]"; false for a port that is no number.
bool split_authority(std::string_view authority, SiteAddress& out) {
  std::size_t from = 0;
  if (!authority.empty() && authority[0] == '[') {
    from = authority.find(']');
    if (from == std::string_view::npos) return false;
  }
  const std::size_t colon = authority.find(':', from);
  out.host = ascii_lowered(authority.substr(0, colon));
  out.port.clear();
  if (colon == std::string_view::npos) return !out.host.empty();
  out.port = std::string(authority.substr(colon + 1));
  return !out.host.empty() && all_digits(out.port);
}

// The site an absolute http or https URL names; false when it names none
// ("null", another scheme, user info that hides the host).
bool url_site(std::string_view url, SiteAddress& out) {
  const std::string text = ascii_lowered(url);
  std::string_view rest = text;
  std::string scheme;
  if (rest.rfind("http://", 0) == 0) {
    scheme = "http";
    rest.remove_prefix(7);
  } else if (rest.rfind("https://", 0) == 0) {
    scheme = "https";
    rest.remove_prefix(8);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  if (!split_authority(authority, out)) return false;
  out.scheme = scheme;
  return true;
}

std::string_view default_port(std::string_view scheme) { return scheme == "https" ? "443" : "80"; }

// Two decimal numbers are the same with their leading zeros dropped.
bool same_number(std::string_view a, std::string_view b) {
  auto digits = [](std::string_view t) {
    const std::size_t first = t.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view("0") : t.substr(first);
  };
  return digits(a) == digits(b);
}

// The scheme the server says the request came by, or empty when it says
// nothing (HTTPS "on" from Apache, nginx and lighttpd under TLS; REQUEST_SCHEME
// from the same three otherwise).
std::string own_scheme() {
  const std::string https = ascii_lowered(platform::get_env("HTTPS").value_or(""));
  if (https == "on" || https == "1") return "https";
  const std::string scheme = ascii_lowered(platform::get_env("REQUEST_SCHEME").value_or(""));
  if (scheme == "http" || scheme == "https") return scheme;
  return {};
}

// The request's own site: HTTP_HOST, else SERVER_NAME and SERVER_PORT.
bool own_site(SiteAddress& own) {
  std::string authority = platform::get_env("HTTP_HOST").value_or("");
  if (authority.empty()) {
    authority = platform::get_env("SERVER_NAME").value_or("");
    const std::string port = platform::get_env("SERVER_PORT").value_or("");
    if (!port.empty()) authority += ":" + port;
  }
  if (!split_authority(authority, own)) return false;
  own.scheme = own_scheme();
  return true;
}

bool is_own_site(const SiteAddress& from, const SiteAddress& own) {
  if (!own.scheme.empty() && from.scheme != own.scheme) return false;  // http:// is no page of an https site
  if (from.host != own.host) return false;
  // Servers and proxies that pass the host without its port (nginx's stock
  // fastcgi_params, "Host $host") leave only the host to compare.
  if (own.port.empty()) return true;
  const std::string_view from_port = from.port.empty() ? default_port(from.scheme) : std::string_view(from.port);
  return same_number(from_port, own.port);
}

}  // namespace

RequestSource http_request_source() {
  std::optional<std::string> source = platform::get_env("HTTP_ORIGIN");
  if (!source || source->empty()) source = platform::get_env("HTTP_REFERER");
  if (!source || source->empty()) return RequestSource::Unknown;
  SiteAddress from, own;
  if (!url_site(*source, from) || !own_site(own)) return RequestSource::OtherSite;
  return is_own_site(from, own) ? RequestSource::SameSite : RequestSource::OtherSite;
}

bool http_request_is_post() { return platform::get_env("REQUEST_METHOD").value_or("") == "POST"; }

int http_redirect_to_field(const FormInput& form, std::string_view field_name,
                           std::string_view extra_query) {
  int i = cgi_find_field(field_name, form);
  if (i < 0) return 0;
  const std::string& url = form.values[static_cast<std::size_t>(i)];
  if (!http_is_safe_redirect_target(url)) return 0;
  const int rc = http_redirect(extra_query, url);
  // Refused once the prefix stood in front: nothing written, as for a value
  // refused before it.
  return rc == kUnsafeRedirect && !http_headers_sent() ? 0 : rc;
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
