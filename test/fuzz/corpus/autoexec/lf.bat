@echo off
lh c:\mouse.com
if exist c:\windows\win.com win /d:m
