#include "net/HttpUrl.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpUrlTest, ReadsWhatAConnectionNeeds) {
  struct Case {
    const wchar_t* url;
    bool secure;
    const wchar_t* host;
    unsigned short port;
    const wchar_t* object;
  };
  const Case cases[] = {
      {L"http://127.0.0.1:40001/files/a.exe?x=1", false, L"127.0.0.1", 40001, L"/files/a.exe?x=1"},
      {L"HTTPS://Account.Example/api", true, L"Account.Example", 443, L"/api"},
      {L"http://host", false, L"host", 80, L"/"},
      {L"http://host:/p", false, L"host", 80, L"/p"},
      {L"http://host?q=1", false, L"host", 80, L"/?q=1"},
      // The fragment is the client's own: it is never sent.
      {L"http://host/page#part", false, L"host", 80, L"/page"},
      {L"https://[::1]:8443/x", true, L"[::1]", 8443, L"/x"},
      {L"https://[::1]/x", true, L"[::1]", 443, L"/x"},
  };
  for (const Case& c : cases) {
    HttpUrl url;
    ASSERT_TRUE(ParseHttpUrl(c.url, url)) << c.url;
    EXPECT_EQ(url.secure, c.secure) << c.url;
    EXPECT_EQ(url.host, c.host) << c.url;
    EXPECT_EQ(url.port, c.port) << c.url;
    EXPECT_EQ(url.object, c.object) << c.url;
  }
}

TEST(HttpUrlTest, RefusesWhatIsNoUsableHttpUrl) {
  for (const wchar_t* text : {L"", L"ftp://host/file", L"file:///C:/x", L"http://", L"http:///path", L"http//host/x",
                              L"http://user:secret@host/x", L"http://host:0/x", L"http://host:65536/x",
                              L"http://host:8o/x", L"http://ho st/x", L"http://host\\evil/x", L"http://[::1/x",
                              L"http://:80/x"}) {
    HttpUrl url;
    url.host = L"untouched";
    EXPECT_FALSE(ParseHttpUrl(text, url)) << text;
    EXPECT_EQ(url.host, L"untouched") << text;
  }
}

}  // namespace
