#pragma once
// A control of a window by its object name, as the tests reach what the form names; one that
// is missing fails the test that asked for it (and gives null).

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

template <class T>
T* NamedChild(const QObject* parent, const char* name)
{
    T* w = parent->findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}
