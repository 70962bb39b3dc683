/*
 * Defines TObject's virtual destructor out of line, with the default body.
 */
#include "platform/vcl/System.h"

TObject::~TObject() = default;
