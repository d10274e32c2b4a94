#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include <layout/drawables/DrawableCollection.h>

class PropertyStore;

namespace layout {

class DrawableCollectionMenu;
class Page;
class Styles;

// Owns the pages of the current layout file, sorted by name, and hands them
// out by name. Must be owned by a std::shared_ptr (load needs it).
class Engine : public std::enable_shared_from_this<Engine> {
public:
    explicit Engine(std::shared_ptr<PropertyStore> store);

    // Reads the XML file and replaces the whole page list. Throws whatever
    // reading or building throws (missing file, XML syntax, elements nested
    // deeper than kMaxNestingDepth, bad attributes; the file's errors as
    // boost::property_tree::xml_parser_error naming path); the previous pages
    // then stay in place. Part of the layout reader (reader/EngineReader.cpp).
    void load(std::string const& path);

    // The page with exactly that name (byte-wise), or null. Any thread.
    std::shared_ptr<Page> findPage(std::string const& name);

    // Swaps a complete page list in under the page-list mutex. The list must be
    // sorted by name with unique names. On return `pages` holds the old list, so
    // the caller releases it outside the lock.
    void swapPages(std::vector<std::shared_ptr<Page>>& pages);

    // The layout reader (reader/EngineReader.cpp).
    void parsePages(boost::property_tree::ptree const& document);
    DrawableCollection parseDrawables(boost::property_tree::ptree const& element,
                                      std::shared_ptr<Page> const& page, Styles const& styles);
    void parseMenuItems(DrawableCollectionMenu& menu, boost::property_tree::ptree const& element,
                        std::shared_ptr<Page> const& page, Styles const& styles, std::string const& condition,
                        bool invert);

    std::shared_ptr<PropertyStore> const store;

private:
    std::vector<std::shared_ptr<Page>> pages;
    std::mutex pagesMutex;
};

} // namespace layout
