// Build-time tool: assembles the page from its sources and writes C++ tables of embedded bytes.
//
//   embed_assets page <web-dir> <out-index.html> <out.cpp>
//       Reads <web-dir>/page.list and <web-dir>/index.template.html, writes the assembled page and
//       a source file defining quennet::embedded_assets() (Brotli-compressed entries plus the
//       policy hash of the page's inline script).
//   embed_assets text <qualified::name> <in-file> <out.cpp>
//       Writes a source file defining `extern const std::string_view qualified::name`.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_if_changed(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::ostringstream s;
        s << in.rdbuf();
        if (s.str() == text) return;  // keep the timestamp so nothing rebuilds needlessly
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << text;
}

std::string brotli(const std::string& plain) {
    size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) size = plain.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

std::string sha256_policy_source(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr))
        throw std::runtime_error("sha256 failed");
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
    b64.resize(static_cast<size_t>(n));
    return "'sha256-" + b64 + "'";
}

std::string byte_array(const std::string& name, const std::string& bytes) {
    std::string out = "constexpr unsigned char " + name + "[] = {";
    char buf[8];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 20 == 0) out += "\n    ";
        std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned char>(bytes[i]));
        out += buf;
    }
    if (bytes.empty()) out += "0";
    out += "\n};\n";
    return out;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

void replace_once(std::string& text, const std::string& marker, const std::string& with) {
    auto at = text.find(marker);
    if (at == std::string::npos) throw std::runtime_error("template lacks " + marker);
    text.replace(at, marker.size(), with);
    if (text.find(marker, at + with.size()) != std::string::npos) throw std::runtime_error("template repeats " + marker);
}

// page.list: one "style <file>" or "script <file>" per line, in page order; '#' starts a comment.
std::string assemble_page(const std::string& dir, std::string& script_out) {
    std::string styles, script;
    std::istringstream list(read_file(dir + "/page.list"));
    for (std::string line; std::getline(list, line);) {
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        auto sp = line.find(' ');
        std::string kind = line.substr(0, sp), file = sp == std::string::npos ? "" : trim(line.substr(sp + 1));
        std::string body = read_file(dir + "/" + file);
        if (body.find("</script") != std::string::npos || body.find("</style") != std::string::npos)
            throw std::runtime_error(file + " contains a closing tag that would end its element early");
        if (kind == "style") styles += "/* " + file + " */\n" + body + (body.ends_with('\n') ? "" : "\n");
        else if (kind == "script") script += "// " + file + "\n" + body + (body.ends_with('\n') ? "" : "\n");
        else throw std::runtime_error("page.list: unknown kind '" + kind + "'");
    }
    std::string page = read_file(dir + "/index.template.html");
    replace_once(page, "<!--@STYLE@-->", "<style nonce=\"__PLATFORM_STYLE_NONCE__\">\n" + styles + "</style>");
    script = "\n\"use strict\";\n" + script;
    replace_once(page, "<!--@SCRIPT@-->", "<script>" + script + "</script>");
    script_out = script;
    return page;
}

int page(const std::string& dir, const std::string& out_html, const std::string& out_cpp) {
    std::string script;
    std::string html = assemble_page(dir, script);
    write_if_changed(out_html, html);
    struct Entry { std::string key, plain; };
    std::vector<Entry> entries{{"/.gitkeep", "\n"}, {"/index.html", html}, {"/favicon.png", read_file(dir + "/favicon.png")}};
    std::string cpp = "// Generated by embed_assets; do not edit.\n#include \"platform/assets.hpp\"\n\nnamespace {\n";
    for (size_t i = 0; i < entries.size(); ++i) cpp += byte_array("asset" + std::to_string(i), brotli(entries[i].plain));
    cpp += "constexpr platform::Asset table[] = {\n";
    for (size_t i = 0; i < entries.size(); ++i)
        cpp += "    {\"" + entries[i].key + "\", {asset" + std::to_string(i) + ", sizeof asset" + std::to_string(i) +
               "}, " + std::to_string(entries[i].plain.size()) + "},\n";
    cpp += "};\nconstexpr platform::ScriptHash hashes[] = {{\"/index.html\", \"" + sha256_policy_source(script) +
           "\"}};\n}  // namespace\n\nnamespace quennet {\nplatform::AssetTable embedded_assets() { return {table, hashes}; }\n}  // namespace quennet\n";
    write_if_changed(out_cpp, cpp);
    return 0;
}

int text(const std::string& qualified, const std::string& in, const std::string& out_cpp) {
    auto sep = qualified.rfind("::");
    std::string ns = sep == std::string::npos ? "" : qualified.substr(0, sep);
    std::string name = sep == std::string::npos ? qualified : qualified.substr(sep + 2);
    std::string body = read_file(in);
    std::string cpp = "// Generated by embed_assets; do not edit.\n#include <string_view>\n\nnamespace {\n" +
                      byte_array("bytes", body) + "}  // namespace\n\n";
    if (!ns.empty()) cpp += "namespace " + ns + " {\n";
    cpp += "extern const std::string_view " + name + ";\nconst std::string_view " + name +
           "{reinterpret_cast<const char*>(bytes), " + std::to_string(body.size()) + "};\n";
    if (!ns.empty()) cpp += "}  // namespace " + ns + "\n";
    write_if_changed(out_cpp, cpp);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> a(argv + 1, argv + argc);
        if (a.size() == 4 && a[0] == "page") return page(a[1], a[2], a[3]);
        if (a.size() == 4 && a[0] == "text") return text(a[1], a[2], a[3]);
        std::cerr << "usage: embed_assets page <web-dir> <out.html> <out.cpp> | text <ns::name> <in> <out.cpp>\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "embed_assets: " << e.what() << "\n";
        return 1;
    }
}
