/*
 * Parses Markdown with cmark-gfm into a node tree and renders the tree to HTML. The extensions are
 * attached before the text is fed, and the renderer gets the same list because some of them also
 * act while rendering. The deleters below free the parser and the tree; the rendered string is
 * freed by hand.
 */
#include "ui/run_console/markdown_html.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>

namespace tovrin::ui {

namespace {

constexpr const char *kExtensions[] = {"table", "strikethrough", "autolink", "tagfilter",
                                       "tasklist"};

struct ParserDeleter
{
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};

struct NodeDeleter
{
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};

} // namespace

QString MarkdownHtml::toHtml(const QString &markdown)
{
    // Registering is idempotent; it must have happened before a parser looks an extension up.
    cmark_gfm_core_extensions_ensure_registered();
    // The default options are the safe ones: no CMARK_OPT_UNSAFE.
    const int options = CMARK_OPT_DEFAULT;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
    for (const char *name : kExtensions) {
        // A name the library does not know is skipped, and the conversion goes on without it.
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser.get(), utf8.constData(), size_t(utf8.size()));
    std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    // The extension list belongs to the parser, so the parser has to be alive during this call.
    char *html = cmark_render_html(document.get(), options,
                                   cmark_parser_get_syntax_extensions(parser.get()));
    // This copies the bytes, so the C string can be freed right after.
    const QString result = QString::fromUtf8(html);
    cmark_get_default_mem_allocator()->free(html);
    return result;
}

} // namespace tovrin::ui
