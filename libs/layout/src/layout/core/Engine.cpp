#include <layout/core/Engine.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <layout/core/Page.h>
#include <layout/reader/NestingDepth.h>

namespace layout {

Engine::Engine(std::shared_ptr<PropertyStore> store) : store(std::move(store)) {}

void Engine::load(std::string const& path) {
    using boost::property_tree::xml_parser_error;
    // Read once: the text whose depth is checked is the text that is parsed,
    // even while the watched file is being rewritten.
    std::ifstream file(path);
    if (!file)
        throw xml_parser_error("cannot open file", path, 0);
    std::string const text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        throw xml_parser_error("read error", path, 0);
    checkNestingDepth(text, path);

    boost::property_tree::ptree document;
    std::istringstream stream(text);
    try {
        // Flags 0: text keeps its white space and comments stay in the tree.
        boost::property_tree::read_xml(stream, document, 0);
    } catch (xml_parser_error const& e) {
        // Read from memory, the error lacks the file's name.
        throw xml_parser_error(e.message(), path, e.line());
    }
    parsePages(document);
}

std::shared_ptr<Page> Engine::findPage(std::string const& name) {
    std::lock_guard<std::mutex> lock(pagesMutex);
    auto const found = std::lower_bound(
        pages.begin(), pages.end(), name,
        [](std::shared_ptr<Page> const& page, std::string const& key) { return page->name < key; });
    if (found == pages.end() || (*found)->name != name)
        return nullptr;
    return *found;
}

void Engine::swapPages(std::vector<std::shared_ptr<Page>>& newPages) {
    std::lock_guard<std::mutex> lock(pagesMutex);
    pages.swap(newPages);
}

} // namespace layout
