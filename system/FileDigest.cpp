#include "system/FileDigest.h"

#include <windows.h>

#include <memory>
#include <new>

#include <openssl/evp.h>

#include "common/TextConvert.h"
#include "common/UniqueHandle.h"

namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Dispatches what is pending. A quit request is put back for the message loop, which must see it.
void PumpPendingMessages() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

bool Md5Hex(const std::string& bytes, std::string& hex) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_md5(), nullptr) != 1 || length != 16) return false;
  hex.assign(32, '0');
  for (unsigned i = 0; i < 16; ++i) {
    hex[2 * i] = kHexDigits[md[i] >> 4];
    hex[2 * i + 1] = kHexDigits[md[i] & 15];
  }
  return true;
}

void FileDigest::Fail(const std::wstring& text) {
  if (error_.empty()) error_ = text.substr(0, 48);
  digest_.clear();
}

bool FileDigest::HashFile(const std::wstring& path, bool pumpMessages) {
  digest_.clear();
  error_.clear();
  if (path.empty()) {
    Fail(L"Have not assign a file !");
    return false;
  }
  UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    Fail(FormatWide(L"Can not open the file [ %s ] !", path.c_str()));
    return false;
  }
  return HashOpenFile(file.get(), path, pumpMessages);
}

bool FileDigest::HashOpenFile(HANDLE file, const std::wstring& name, bool pumpMessages) {
  digest_.clear();
  error_.clear();
  const bool md5 = algorithm_ == DigestAlgorithm::Md5;
  const wchar_t* const broken = md5 ? L"Have something wrong with MD5!" : L"Have something wrong with SHA-256!";
  const unsigned int expectedLength = md5 ? 16 : 32;
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
    Fail(FormatWide(L"Can not read the file [ %s ] !", name.c_str()));
    return false;
  }
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kBlockSize]);
  if (!block) {
    Fail(L"The Memory is not enough !");
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md5 ? EVP_md5() : EVP_sha256(), nullptr) != 1) {
    Fail(broken);
    return false;
  }
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file, block.get(), static_cast<DWORD>(kBlockSize), &read, nullptr)) {
      Fail(FormatWide(L"Can not read the file [ %s ] !", name.c_str()));
      return false;
    }
    if (read == 0) break;
    if (EVP_DigestUpdate(context.get(), block.get(), read) != 1) {
      Fail(broken);
      return false;
    }
    if (pumpMessages) PumpPendingMessages();
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), md, &length) != 1 || length != expectedLength) {
    Fail(broken);
    return false;
  }
  std::wstring text(2 * length, L'0');
  for (unsigned i = 0; i < length; ++i) {
    text[2 * i] = static_cast<wchar_t>(kHexDigits[md[i] >> 4]);
    text[2 * i + 1] = static_cast<wchar_t>(kHexDigits[md[i] & 15]);
  }
  digest_ = text;
  return true;
}
