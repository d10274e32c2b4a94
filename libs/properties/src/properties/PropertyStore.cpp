/*
 * Defines the destructor out of line; the base destructor does the teardown.
 */
#include <properties/PropertyStore.h>

PropertyStore::~PropertyStore() = default;
