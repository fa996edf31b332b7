! A demo script
* star comment
COMMENT a comment
PROC init
  DISPLAY "in init ", x
  RETURN 2
ENDPROC
x = 1
SETVAR x 5
IF x eq 5 or x ne 2
  DISPLAY "five", x shl 2 + 1;
ELSE
  DISPLAY "not"
ENDIF
FOR v IN (a b c) DO DISPLAY v
DO @init
WCLOSE 1, 2, 3
MSGBOX "hi"
COPY c:\tmp\a.log b.txt
SEND Hi $1!
PARITY EVEN
BOGUS statement
IF a eq
AT 5, 10 GET name
MENU 1 OPEN "File"
ON KEY F1
  DISPLAY "key"
ENDON
ON DELAY 5
  RETURN 1
ENDON
