! Control flow and arithmetic, run in the byte-code machine after translation
SETVAR n 0
SETVAR total 0
REPEAT
  SETVAR n n + 1
  SETVAR total total + n * 2
UNTIL n ge 5
DISPLAY "total ", total
IF total eq 30 and not (n ne 5)
  DISPLAY "yes"
ELSEIF total gt 30
  DISPLAY "big"
ELSE
  DISPLAY "no"
ENDIF
SWITCH n
CASE n eq 4
  DISPLAY "four"
CASE n eq 5
  DISPLAY "five"
DEFAULT
  DISPLAY "other"
ENDSWITCH
SETVAR r 0x10 shl 2 - 1
DISPLAY r, " ", 17 mod 5, " ", 7 / 2, " ", -(3)
DISPLAY left("hello", 3), " $n"
FOR x IN (a b c) DO DISPLAY "item ", x
DO @twice
DISPLAY "doubled ", total
PROC twice
  SETVAR total total * 2
  IF total gt 100
    RETURN 1
  ENDIF
ENDPROC
