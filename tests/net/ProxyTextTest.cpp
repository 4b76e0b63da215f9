/*
 * Table-driven tests of the resolver's text helpers, which need neither a network nor the
 * registry: parsing PAC answer lists and manual ProxyServer values, URL-decoding, turning PAC
 * locations into file URLs, pulling a proxy out of a PAC script's raw text, and picking the entry
 * for a URL's scheme. Each test runs its rows through one function and prints the input when a row
 * fails.
 */
#include <gtest/gtest.h>

#include "common/TextConvert.h"
#include "net/ProxyResolver.h"

namespace {

struct TextCase {
  const wchar_t* input;
  const wchar_t* expected;
};

TEST(ProxyText, ParseProxyListTakesTheFirstUsableEntry) {
  // Entries are split at ';' and trimmed, and empty ones are skipped. A leading PROXY, in any
  // case, is dropped, and a bare host:port is taken as it is. The first non-empty entry decides:
  // DIRECT, in any case, yields empty even when a proxy follows it.
  const TextCase cases[] = {
      {L"PROXY 10.0.0.1:8080; DIRECT", L"10.0.0.1:8080"},
      {L"DIRECT", L""},
      {L"direct; PROXY a:1", L""},
      {L"  proxy.corp:3128  ", L"proxy.corp:3128"},
      {L" ;  ; PROXY b:2", L"b:2"},
      {L"proxy c:3", L"c:3"},
      {L"a:1;b:2", L"a:1"},
      {L"", L""},
      {L" ; ", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseProxyList(c.input), c.expected) << "list: [" << c.input << "]";
}

TEST(ProxyText, ParseManualProxyServerPrefersHttps) {
  // An https entry beats an http one, a later duplicate beats an earlier one, and keys ignore
  // case. An empty https value falls back to http. A value with only other schemes, such as ftp,
  // gives empty, and a value without '=' is used whole.
  const TextCase cases[] = {
      {L"http=a:80;https=b:443", L"b:443"},
      {L"http=a:80;ftp=c:21", L"a:80"},
      {L"ftp=c:21", L""},
      {L"a:80", L"a:80"},
      {L"HTTPS=x:1; http=y:2", L"x:1"},
      {L"https=old:1;https=new:2", L"new:2"},
      {L"http=a:80;https=", L"a:80"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseManualProxyServer(c.input), c.expected) << "value: " << c.input;
}

TEST(ProxyText, UrlDecodeOnlyDecodesCompleteEscapes) {
  // A '%' followed by two hex digits of either case becomes that character, and '+' becomes a
  // blank. A '%' without two hex digits after it stays as it is, and scanning resumes at the next
  // character, so %%41 yields %A.
  const TextCase cases[] = {
      {L"my%20proxy.pac", L"my proxy.pac"},
      {L"a+b", L"a b"},
      {L"%3a%3A", L"::"},
      {L"100%", L"100%"},
      {L"%4", L"%4"},
      {L"%zz%41", L"%zzA"},
      {L"%%41", L"%A"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.input), c.expected) << "text: " << c.input;
}

TEST(ProxyText, NormalizePacUrlTurnsLocalPathsIntoFileUrls) {
  const TextCase cases[] = {
      {L"http://localhost/C%3a/pac/my%20proxy.pac", L"file:///C:/pac/my proxy.pac"},
      {L"HTTPS://LOCALHOST/d%3A\\x\\p.pac", L"file:///d:/x/p.pac"},
      {L"C:\\pac\\p.pac", L"file:///C:/pac/p.pac"},
      {L"\\\\srv\\share\\p.pac", L"file://srv/share/p.pac"},
      {L"http://localhost/pac/p.pac", L"http://localhost/pac/p.pac"},
      {L"http://localhost/1%3a/p.pac", L"http://localhost/1%3a/p.pac"},
      {L"http://proxy.corp/wpad.dat", L"http://proxy.corp/wpad.dat"},
      {L"file:///C:/p.pac", L"file:///C:/p.pac"},
      {L"relative.pac", L"relative.pac"},
      {L"x", L"x"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizePacUrl(c.input), c.expected) << "url: " << c.input;
}

TEST(ProxyText, PacFallbackFindsTheFirstProxyInTheScriptText) {
  // A match is the word PROXY in any case, at least one white space character, then a host of
  // characters such as letters, digits, dots and hyphens, a colon and digits. The port ends at the
  // first non-digit. The first candidate that completes wins, and the word may sit inside a longer
  // word, as in SOCKSPROXY.
  EXPECT_EQ(ExtractPacFallbackProxy("function FindProxyForURL(u, h) { if (x) return \"PROXY gw.corp:8080\"; "
                                    "return \"PROXY other:1\"; "),
            L"gw.corp:8080");
  EXPECT_EQ(ExtractPacFallbackProxy("return 'proxy\t10.1.2.3:3128; DIRECT'"), L"10.1.2.3:3128");
  EXPECT_EQ(ExtractPacFallbackProxy("return \"DIRECT\";"), L"");
  EXPECT_EQ(ExtractPacFallbackProxy("PROXY host-without-port"), L"");
  EXPECT_EQ(ExtractPacFallbackProxy("PROXYgw:1 PROXY :2 PROXY a: PROXY  b:3"), L"b:3");
  EXPECT_EQ(ExtractPacFallbackProxy("Proxy\r\n  a.b-c:0080;"), L"a.b-c:0080");
  EXPECT_EQ(ExtractPacFallbackProxy("PROX"), L"");
  // A candidate that does not complete gives way to the next one; the word needs white space after it.
  EXPECT_EQ(ExtractPacFallbackProxy("PROXY a:; PROXYb:1; pRoXy \r\n c.d-e:0815x PROXY f:2"), L"c.d-e:0815");
  EXPECT_EQ(ExtractPacFallbackProxy("PROXY a b:1 PROXY"), L"");
  EXPECT_EQ(ExtractPacFallbackProxy("SOCKSPROXY 1.2.3.4:9"), L"1.2.3.4:9");
}

TEST(ProxyText, PacFallbackSurvivesHugeHostileScripts) {
  // Long tokens once overflowed the stack of a backtracking matcher and killed the installer.
  std::string token(20000, 'a');
  // A 20000-character host with no port must simply fail, and with a port it must be returned
  // whole.
  EXPECT_EQ(ExtractPacFallbackProxy("PROXY " + token), L"");
  EXPECT_EQ(ExtractPacFallbackProxy("PROXY " + token + ":8080"), Utf8ToWide(token + ":8080"));
  std::string blanks = "PROXY" + std::string(200000, ' ') + "x";
  EXPECT_EQ(ExtractPacFallbackProxy(blanks), L"");
  std::string repeated;
  // No "PROXY a." ever completes, since no colon follows before the next PROXY; only the final
  // entry matches.
  for (int i = 0; i < 50000; ++i) repeated += "PROXY a.";
  EXPECT_EQ(ExtractPacFallbackProxy(repeated + "PROXY last:1"), L"last:1");
}

TEST(ProxyText, PickProxyForSchemeTakesTheEntryOfTheUrlsScheme) {
  // A list without '=' entries applies to every scheme and yields its first entry. Otherwise the
  // entry named for the URL's scheme, matched in any case, is taken; a missing one gives empty,
  // never another scheme's proxy.
  struct Case {
    const wchar_t* url;
    const char* list;
    const char* expected;
  } cases[] = {
      {L"ftp://files/x", "a:1;b:2", "a:1"},
      {L"https://host/x", "http=a:1;https=b:2", "b:2"},
      {L"HTTP://host/x", "http=a:1;https=b:2", "a:1"},
      {L"https://host/x", "http=a:1", ""},
      {L"http://host/x", "proxy:8080", "proxy:8080"},
      {L"https://host/x", "https=b:2", "b:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(PickProxyForScheme(c.url, c.list), c.expected) << c.list;
}

}  // namespace
