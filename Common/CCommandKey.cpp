/*
 * Turns a key template and a run-time text into an AES key through a chain of static steps: Apply
 * sets what Derive returns, Derive shortens the result of Digest, and Digest hashes what Fill
 * produces.
 */
#include "Common/CCommandKey.h"

#include "Common/Crypto/CAES.h"
#include "Common/Crypto/CMD5Generator.h"

#include <string>

CString CCommandKey::Fill(const char* Template, const CString& Inserted) {
    std::wstring text = CString::FromUtf8(Template).toString();
    const std::size_t at = text.find(L"%s");
    // A template without the marker passes through unchanged, and Inserted then has no influence
    // on the key.
    if (at != std::wstring::npos) text.replace(at, 2, Inserted.toString());
    return CString(text);
}

CString CCommandKey::Digest(const char* Template, const CString& Inserted) {
    CMD5Generator md5;
    return md5.Generate(Fill(Template, Inserted));
}

CString CCommandKey::Derive(const char* Template, const CString& Inserted) {
    return Digest(Template, Inserted).Left(KeyTextLength);
}

void CCommandKey::Apply(CAES& Aes, const char* Template, const CString& Inserted) {
    Aes.SetKey(Derive(Template, Inserted));
}
