#include <gtest/gtest.h>

#include <cstdlib>

#include "base/web/index.h"
#include "base/web/templates.h"

namespace skyvane::web {
namespace {

std::string builtInTemplate() {
  for (const auto& f : templates::Files()) {
    if (f.path == "tmpl/index") return std::string(f.data);
  }
  return {};
}

TEST(IndexPage, FillsTheSignInSettingsIntoTheInlineScript) {
  IndexPageData data{"console-client", "auth.example.com", "https://fleet.example.com",
                     "https://auth.example.com"};
  auto page = RenderIndexPage(builtInTemplate(), data);
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_NE(page->find("authority: \"https://auth.example.com\""), std::string::npos);
  EXPECT_NE(page->find("client_id: \"console-client\""), std::string::npos);
  EXPECT_NE(page->find("<title>Skyvane Server</title>"), std::string::npos);
  EXPECT_NE(page->find("<script type=\"module\" src=\"/static/index.js\"></script>"),
            std::string::npos);
}

TEST(IndexPage, ValuesCannotBreakOutOfTheirPlace) {
  const std::string hostile = "x\"</script><script>alert(1)</script>'\\\xE2\x80\xA8";
  IndexPageData data{hostile, hostile, hostile, hostile};
  auto page = RenderIndexPage(builtInTemplate(), data);
  ASSERT_TRUE(page);
  // Only the template's own three script elements close.
  std::size_t closes = 0;
  for (auto pos = page->find("</script>"); pos != std::string::npos;
       pos = page->find("</script>", pos + 1)) {
    ++closes;
  }
  EXPECT_EQ(closes, 3u);
  EXPECT_NE(page->find("client_id: \"x\\u0022\\u003c/script\\u003e"), std::string::npos);
  EXPECT_NE(page->find("\\u0027\\\\\\u2028\""), std::string::npos);
  // In HTML attributes the same text is entity-escaped.
  EXPECT_NE(page->find("data-client-id=\"x&quot;&lt;/script&gt;"), std::string::npos);
}

TEST(IndexPage, ConfigurationChoosesTheAuthority) {
  config::Config config;
  config.oidc.domain = "id.example.org";
  config.oidc.issuer = "https://id.example.org";
  config.oidc.frontendClientId = "front";
  EXPECT_EQ(IndexPageDataFrom(config).OidcAuthority, "https://id.example.org");
  config.oidc.issuer = "http://127.0.0.1:9080";
  EXPECT_EQ(IndexPageDataFrom(config).OidcAuthority, "http://127.0.0.1:9080");
  EXPECT_EQ(IndexPageDataFrom(config).OidcFrontendClientId, "front");
}

TEST(IndexPage, PolicyAllowsOnlyThePagesOwnInlineScriptAndTheProvider) {
  IndexPageData data{"console-client", "auth.example.com", "", "https://auth.example.com/realm",
                     "n0nce-value"};
  auto page = RenderIndexPage(builtInTemplate(), data);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<script nonce=\"n0nce-value\">"), std::string::npos);
  const std::string policy = ContentSecurityPolicy(data);
  EXPECT_NE(policy.find("script-src 'self' 'nonce-n0nce-value' 'unsafe-eval';"), std::string::npos);
  EXPECT_EQ(policy.find("'unsafe-inline';", policy.find("script-src")),
            policy.find("'unsafe-inline';", policy.find("style-src")));
  EXPECT_NE(policy.find("connect-src 'self' https://auth.example.com;"), std::string::npos);
  // An authority that could add directives is left out rather than copied in.
  data.OidcAuthority = "https://evil.example; script-src *";
  EXPECT_EQ(ContentSecurityPolicy(data).find("evil"), std::string::npos);
}

TEST(IndexPage, EachRequestGetsItsOwnNonceInThePreparedPage) {
  IndexPageData data{"console-client", "auth.example.com", "", "https://auth.example.com"};
  auto page = IndexPage::Render(builtInTemplate(), data);
  ASSERT_TRUE(page) << page.error().Text();
  const std::string first = page->WithNonce("first-nonce");
  const std::string second = page->WithNonce("second-nonce");
  data.ScriptNonce = "first-nonce";
  EXPECT_EQ(first, *RenderIndexPage(builtInTemplate(), data));
  EXPECT_NE(second.find("<script nonce=\"second-nonce\">"), std::string::npos);
  EXPECT_EQ(second.find("first-nonce"), std::string::npos);
}

TEST(IndexPage, BrokenTemplateIsAnError) {
  EXPECT_FALSE(RenderIndexPage("{{#open}} never closed", IndexPageData{}));
  EXPECT_FALSE(IndexPage::Render("{{#open}} never closed", IndexPageData{}));
}

}  // namespace
}  // namespace skyvane::web
