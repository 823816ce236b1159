/*
 * Sets up the cipher from the session key on each call, so a newly exchanged key holds from the
 * next request on.
 */
#include "tools/devserver/CRequestText.h"

#include "Common/Crypto/CAES.h"
#include "tools/devserver/CCommandContext.h"

bool CRequestText::Decrypt(const CCommandContext& Context, std::size_t Header,
                           std::size_t CountAt, std::size_t Filler,
                           std::vector<std::uint8_t>& Plain, CString& Text) {
    CAES aes;
    aes.SetBinKey(reinterpret_cast<const char*>(Context.State.SessionKey));
    return CPayloadText::Decrypt(Context.Request, aes, Header, CountAt, Filler, Plain, Text);
}
