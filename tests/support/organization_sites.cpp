/*
 * Serves the invented organizations' own sites to the fake server and gives the e-mail column a
 * collecting run should produce for each one. A request's Host header yields a handle (the part
 * before ".localhost"). The handle's hash picks one of the eight kinds. OwnSiteResponse builds
 * that kind's answer for the path, and OwnSiteExpectedEmails derives the matching column from the
 * same kind. OwnSiteAddress rewrites an https ".ru" address into the local form whose host
 * HandleOf reads back, and nothing is kept between calls.
 */
#include "tests/support/organization_sites.h"

#include <cstdint>

#include "analysis/text_encoding.h"

namespace mirava::testing {

namespace {

constexpr std::string_view kLocalSuffix = ".localhost";

// Each byte is mixed in by XOR and then a multiply that wraps modulo 2^32, so the result depends
// only on the handle's bytes and a handle gets the same kind in every run.
std::uint32_t NameHash(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return hash;
}

// Every kind's body is wrapped in the same page: the handle as title, links to "/" and "/uslugi/",
// and fixed text holding no address, so any address on the page comes from `body`.
std::string Page(std::string_view handle, const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + std::string(handle) +
         "</title></head><body><nav><a href=\"/\">Главная</a> <a href=\"/uslugi/\">Услуги</a>"
         "</nav><main><h1>Добро пожаловать</h1><p>Ремонт и обслуживание автомобилей любых "
         "марок.</p>" +
         body + "</main></body></html>";
}

// The handle and the path of a request to one of the sites; none for any other host.
std::optional<std::string> HandleOf(const RecordedRequest& request) {
  std::string host = request.Header("Host").value_or("");
  // Drops a port, so "avtomaster22.localhost:8080" becomes "avtomaster22.localhost"; with no
  // colon, find gives npos and substr keeps the whole string.
  host = host.substr(0, host.find(':'));
  // The size test rejects ".localhost" itself, whose handle would be empty; a request without a
  // Host header arrives here as "" and is rejected as well.
  if (host.size() <= kLocalSuffix.size() || !host.ends_with(kLocalSuffix)) {
    return std::nullopt;
  }
  return host.substr(0, host.size() - kLocalSuffix.size());
}

}  // namespace

std::string OwnSiteAddress(std::string_view web_site, int port) {
  constexpr std::string_view kScheme = "https://";
  const std::size_t host_end = web_site.find('/', kScheme.size());
  if (!web_site.starts_with(kScheme) || host_end == std::string_view::npos) {
    return std::string(web_site);
  }
  const std::string_view host = web_site.substr(kScheme.size(), host_end - kScheme.size());
  if (!host.ends_with(".ru")) {
    return std::string(web_site);
  }
  return "http://" + std::string(host.substr(0, host.size() - 3)) + std::string(kLocalSuffix) +
         ":" + std::to_string(port) + std::string(web_site.substr(host_end));
}

OwnSiteKind OwnSiteKindOf(std::string_view handle) {
  // This relies on the enumerators being 0 through kOwnSiteKinds-1 in declaration order.
  return static_cast<OwnSiteKind>(NameHash(handle) % kOwnSiteKinds);
}

std::string OwnSiteExpectedEmails(std::string_view handle) {
  const std::string domain = std::string(handle) + ".ru";
  switch (OwnSiteKindOf(handle)) {
    case OwnSiteKind::MailtoOnHome:
      return "info@" + domain + ", zakaz@" + domain;
    case OwnSiteKind::ContactsPage:
      return "servis@" + domain;
    case OwnSiteKind::Obfuscated:
    case OwnSiteKind::Windows1251:
    case OwnSiteKind::WithPlaceholder:
      return "info@" + domain;
    case OwnSiteKind::BehindRedirect:
      return "office@" + domain;
    case OwnSiteKind::ImageNameOnly:
    case OwnSiteKind::ForbiddenByRobots:
      return "";
  }
  // Reached only when the kind holds a value outside the listed enumerators.
  return "";
}

std::optional<FakeResponse> OwnSiteResponse(const RecordedRequest& request,
                                            std::chrono::milliseconds delay) {
  const std::optional<std::string> handle = HandleOf(request);
  if (!handle) {
    return std::nullopt;
  }
  const std::string domain = *handle + ".ru";
  // Drops a query string, so "/kontakty/?a=1" is served like "/kontakty/".
  const std::string path = request.Path.substr(0, request.Path.find('?'));
  const OwnSiteKind kind = OwnSiteKindOf(*handle);
  std::optional<FakeResponse> response;
  // Every kind answers robots.txt; only ForbiddenByRobots disallows the whole site, while the
  // others disallow only "/admin/".
  if (path == "/robots.txt") {
    response = kind == OwnSiteKind::ForbiddenByRobots
                   ? FakeResponse::Page("User-agent: *\nDisallow: /\n")
                   : FakeResponse::Page("User-agent: *\nDisallow: /admin/\n");
  } else if (path == "/" || path == "/main/" || path == "/kontakty/" || path == "/uslugi/") {
    std::string body;
    switch (kind) {
      case OwnSiteKind::MailtoOnHome:
        body = "<footer><a href=\"mailto:info@" + domain + "\">Написать нам</a> Заказы: zakaz@" +
               domain + "</footer>";
        break;
      case OwnSiteKind::ContactsPage:
        body = path == "/kontakty/" ? "<p>Почта сервиса: servis@" + domain + "</p>"
                                    : "<a href=\"/kontakty/\">Контакты</a>";
        break;
      case OwnSiteKind::Obfuscated:
        body = "<p>Пишите: info [at] " + domain + "</p>";
        break;
      // This kind builds a full page of its own declaring windows-1251, and converts the UTF-8
      // text through UTF-16 into those bytes instead of using Page.
      case OwnSiteKind::Windows1251: {
        const std::string page =
            "<html><head><meta charset=\"windows-1251\"></head><body><p>"
            "Наша почта: info собака " +
            domain + "</p></body></html>";
        response = FakeResponse::Page(analysis::Utf16ToWindows1251(analysis::Utf8ToUtf16(page)));
        break;
      }
      case OwnSiteKind::ImageNameOnly:
        body = "<img src=\"/img/logo@2x.png\" alt=\"\">";
        break;
      case OwnSiteKind::BehindRedirect:
        // Only "/" redirects, so the mailto link is served on "/main/", "/kontakty/" and
        // "/uslugi/" but never on the home path itself.
        if (path == "/") {
          response = FakeResponse::Redirect("/main/", 301);
        } else {
          body = "<a href=\"mailto:office@" + domain + "\">office</a>";
        }
        break;
      case OwnSiteKind::ForbiddenByRobots:
        body = "<p>info@" + domain + "</p>";
        break;
      case OwnSiteKind::WithPlaceholder:
        body = "<form><input type=\"email\" placeholder=\"name@example.com\"></form><p>info@" +
               domain + "</p>";
        break;
    }
    // The Windows1251 and redirect cases have already set the answer; every other kind is wrapped
    // in the shared page.
    if (!response) {
      response = FakeResponse::Page(Page(*handle, body));
    }
  } else {
    response = FakeResponse::Error(404);
  }
  // Every branch above sets the response, so the delay applies to robots.txt, redirects and 404s
  // alike.
  response->Delay = delay;
  return response;
}

}  // namespace mirava::testing
