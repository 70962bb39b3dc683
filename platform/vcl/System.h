#pragma once
// The root of VORN's own classes that live outside Qt's object tree.

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject();
};
