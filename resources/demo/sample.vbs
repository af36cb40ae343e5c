' Tornavex sample worm: a harmless test file that does nothing.
' TVX-SAMPLE-VBSWORM
WScript.Quit
