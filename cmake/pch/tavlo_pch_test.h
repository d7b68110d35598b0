// The program's shared headers and QtTest's, for the test programs.
#pragma once
#ifdef __cplusplus
#include "tavlo_pch.h"

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#endif
