/*
 * Builds the content security policy header value for a served page and the nonce that goes into
 * it. make_nonce produces a fresh value per page, served_policy writes it and the script hashes
 * into the directives, and fill_style_nonce puts the same nonce into the page text so both sides
 * agree.
 */
#include "platform/policy.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace platform {

std::string make_nonce() {
    unsigned char bytes[16];
    // Failing loudly here keeps a predictable nonce from ever being served.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no randomness for the style nonce");
    // Base64 of 16 bytes is 24 characters; EVP_EncodeBlock also writes a terminating NUL, hence
    // room for 25, after which the string is cut to the returned length.
    std::string out(25, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, sizeof bytes);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string served_policy(const SecurityPolicy& policy, std::span<const std::string_view> script_hashes,
                          std::string_view style_nonce) {
    bool has_script_src = false;
    for (const auto& [name, _] : policy.directives) has_script_src |= name == "script-src";
    std::string out;
    for (const auto& [name, sources] : policy.directives) {
        std::string list = sources;
        // Example: directives default-src 'self' with hash sha256-x give "default-src 'self'
        // sha256-x"; with script-src also configured, the hash goes to script-src instead.
        if (name == (has_script_src ? "script-src" : "default-src"))
            for (auto h : script_hashes) list += " " + std::string(h);
        if (!out.empty()) out += "; ";
        out += name + " " + list;
        // A nonce in a source list switches 'unsafe-inline' off for that list, which would block the
        // page's inline style attributes; so the nonce governs style elements only.
        if (name == "style-src" && !style_nonce.empty())
            out += "; style-src-elem " + sources + " 'nonce-" + std::string(style_nonce) + "'";
    }
    return out;
}

std::string fill_style_nonce(std::string html, std::string_view nonce) {
    // The search resumes after the inserted nonce, so text inside the nonce is never searched
    // again.
    for (size_t at = html.find(style_nonce_placeholder); at != std::string::npos;
         at = html.find(style_nonce_placeholder, at + nonce.size()))
        html.replace(at, style_nonce_placeholder.size(), nonce);
    return html;
}

}  // namespace platform
