SETVAR y left(s, 3) + 0x1F shl 2 - not a eq b or _errno xor $1 and _1
IF a[i + 1] <> "q\t\310"
REPEAT
UNTIL x ge 3
FOR x IN (a b) DO DISPLAY x
DO @p "a b" c
PROC p
RETURN 2
ENDPROC
